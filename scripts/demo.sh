#!/usr/bin/env bash
# Installs what is missing, builds, and runs the service on unprivileged ports under a
# stand-in service manager. Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh release

run="$PWD/demo-run"
program="$run/program"
mkdir -p "$program"
cp build/zymhttp/ZymHttpSrv "$program/"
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
CONF
fi

port=$(sed -n 's/^HTTPPort=//p' "$program/zymhttpsrv.conf")
cat <<MSG
ZymHttpSrv demo
  configuration site:  http://127.0.0.1:${port}/
  root monitor:        UDP 127.0.0.1:7890
  files:               $program (zymhttpsrv.conf, errorlog)
No controller simulator is wired in yet, so the service runs with no controllers.
Press Ctrl-C to stop.
MSG
exec /usr/bin/python3 scripts/servicemanager.py "$program" "$run"
