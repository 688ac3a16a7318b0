#!/usr/bin/env bash
# Installs what is missing, builds, and runs the service on unprivileged ports under a
# stand-in service manager. Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# Only what the demo runs; the tests and benchmarks are built by scripts/test.sh.
echo "Building the service, the simulator and the tray manager: the first build takes about"
echo "3 minutes on a 2-core machine (192 s measured); later runs rebuild only what changed."
scripts/build.sh release ZymHttpSrv zymsim ZymHttpSrvGUI

run="$PWD/demo-run"
program="$run/program"
mkdir -p "$program"
cp build/zymhttp/ZymHttpSrv build/zymhttpgui/ZymHttpSrvGUI "$program/"
if [ ! -f "$program/zymhttpsrv.conf" ]; then
  cat > "$program/zymhttpsrv.conf" <<'CONF'
[GENERAL]
HTTPPort=8081
SNMPPort=16100
SMTPPort=2525
BindingIp=0.0.0.0
ScanPci=YES
ScanRs232=NO
ScanInband=NO
EventLog=eventlog
ShowCtrlsOnTreeView=YES
CONF
fi

# The simulator plays two controllers (the built-in demo profile) on the run's device root.
export ZYM_DEVICE_ROOT="$run/devices" ZYM_IPC_DIR="$run/ipc"
. scripts/start-simulator.sh
start_simulator "$run/zymsim.log"

port=$(sed -n 's/^HTTPPort=//p' "$program/zymhttpsrv.conf")
# Shown by the stand-in service manager once the service reports running.
cat > "$run/ready.txt" <<MSG
ZymHttpSrv demo, with the controller simulator playing two controllers
  configuration site:  http://127.0.0.1:${port}/
  controller proxies:  http://127.0.0.1:$((port + 1))/ and http://127.0.0.1:$((port + 2))/
  monitor ports:       UDP 127.0.0.1:7890 (service), 7891 and 7892 (controllers)
  files:               $program (zymhttpsrv.conf, errorlog)
  system log:          $run/syslog.log (the service's records; tail -f to follow)
  tray manager:        ZYM_IPC_DIR=$ZYM_IPC_DIR $program/ZymHttpSrvGUI --show
  simulator:           ZYM_DEVICE_ROOT=$ZYM_DEVICE_ROOT build/zymsim/zymsim --control list
Press Ctrl-C to stop.
MSG
echo "Starting the service..."
/usr/bin/python3 scripts/servicemanager.py "$program" "$run" "$run/ready.txt"
