#!/bin/busybox sh
# /init of the test VM: brings up a kernel SCSI target whose userspace backstores the
# simulator serves, starts the service on the kernel's devices and checks what it sees.
# Every check prints "ZYMVM PASS <what>" or "ZYMVM FAIL <what>: <why>"; the host reads them.
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /run /tmp /var/log
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp

say() { echo "ZYMVM $*"; }
pass() { say "PASS $*"; }
fail() { say "FAIL $*"; }
finish() { say "DONE"; sync; poweroff -f; }
# wait_for SECONDS WHAT COMMAND...: polls the command every 0.2 s; false when time runs out.
wait_for() {
  limit=$(( $1 * 5 )); what=$2; shift 2
  i=0
  while ! "$@" >/dev/null 2>&1; do
    i=$((i + 1))
    if [ "$i" -ge "$limit" ]; then echo "waited for $what" >&2; return 1; fi
    usleep 200000
  done
}

for module in $(cat /modules.list); do
  insmod "/lib/modules/$module" || fail "insmod $module"
done
say "SETUP modules: $(cut -d' ' -f1 /proc/modules | tr '\n' ' ')"
mount -t configfs none /sys/kernel/config || fail "configfs mount"
syslogd -n -O /tmp/messages &
ip link set lo up
# QEMU's user network: the host reaches the SNMP relay ports through forwarded ports.
ip link set eth0 up && ip addr add 10.0.2.15/24 dev eth0

CORE=/sys/kernel/config/target/core
for store in ctl disk; do
  mkdir -p "$CORE/user_0/$store"
  echo "dev_config=zym/$store,dev_size=1048576" > "$CORE/user_0/$store/control"
  echo 1 > "$CORE/user_0/$store/enable" || fail "enable backstore $store"
done
say "SETUP backstores: $(cat /sys/class/uio/*/name | tr '\n' ' ')"

ZYM_DEVICE_ROOT=/run/zymsim /zym/zymsim /zym/vm.profile > /tmp/zymsim.log 2>&1 &
wait_for 30 "the simulator" grep -q "ready in" /tmp/zymsim.log || { cat /tmp/zymsim.log; fail "simulator start"; finish; }
cat /tmp/zymsim.log

TPG=/sys/kernel/config/target/loopback/naa.5001405000000001/tpgt_1
mkdir -p "$TPG"
# The nexus first: LUNs made before it bring no device up.
echo naa.5001405000000002 > "$TPG/nexus"
add_lun() {
  mkdir -p "$TPG/lun/lun_$1"
  ln -s "$CORE/user_0/$2" "$TPG/lun/lun_$1/$2"
}
add_lun 127 ctl
add_lun 0 disk
wait_for 30 "two SCSI generic nodes" sh -c '[ $(ls /sys/class/scsi_generic | wc -l) -ge 2 ]' || fail "SCSI generic nodes"
for node in /sys/class/scsi_generic/*; do
  say "SETUP $(basename "$node") at $(basename "$(readlink "$node/device")") type $(cat "$node/device/type") vendor $(cat "$node/device/vendor") block $(ls "$node/device/block" 2>/dev/null)"
done
say "SETUP nvme: $(ls /sys/class/nvme 2>/dev/null) vendor $(cat /sys/class/nvme/nvme0/device/vendor 2>/dev/null)"
say "SETUP serial lines: $(ls /sys/class/tty | grep -E '^ttyS[0-3]$' | tr '\n' ' ')"

mkdir -p /srv
cp /zym/ZymHttpSrv /srv/
printf '[GENERAL]\nHTTPPort=8080\nSNMPPort=16100\nScanPci=YES\nScanRs232=YES\nScanInband=YES\nEventPollingInterval=1\nEventLog=eventlog\n' > /srv/zymhttpsrv.conf
(cd /srv && ZYM_DEVICES=kernel ZYM_SERIAL_LINES=/dev/ttyS1 NOTIFY_SOCKET=/run/notify ZYM_SYSLOG_SOCKET=/dev/log \
  ./ZymHttpSrv > /tmp/service.log 2>&1 &)

found() { grep -q "Controller(s) found" /srv/errorlog; }
if wait_for 150 "the controller scan" found; then
  pass "scan: $(grep 'Controller(s) found' /srv/errorlog | tail -1)"
else
  fail "scan: no scan result in 150 s"; cat /srv/errorlog /tmp/service.log; finish
fi
grep "Add Controller" /srv/errorlog | while read -r line; do say "SEEN $line"; done
grep -E "device found|cannot open|Devices:" /tmp/messages | while read -r line; do say "TRACE ${line#*: }"; done
grep -q "Serial = Z1880V0127" /srv/errorlog && pass "SCSI controller at LUN 127" || { fail "SCSI controller at LUN 127: not added"; dmesg | tail -20; grep -i "sg\|scsi" /tmp/messages | tail; }
grep -q "Serial = Z1880V0000" /srv/errorlog && pass "controller as physical drive" || fail "controller as physical drive: not added"
grep -q "Serial = Z1880V0S01" /srv/errorlog && pass "serial controller on ttyS1" || fail "serial controller on ttyS1: not added"
grep -q "Devices: kernel" /tmp/messages && pass "kernel devices selected" || fail "kernel devices selected: no trace line"

# The web manager through the tunnel of each controller.
for n in 1 2 3; do
  # (busybox's wget -T crashes; timeout bounds it instead)
  if timeout 90 wget -q -O /tmp/page$n "http://127.0.0.1:$((8080 + n))/" && grep -qi "<html" /tmp/page$n; then
    pass "page through controller $n ($(wc -c < /tmp/page$n) bytes)"
  else
    fail "page through controller $n"
  fi
done
grep -q "\[0\] PCI device found" /tmp/messages && [ -e /sys/class/nvme/nvme0 ] &&
  pass "NVMe controller of vendor $(cat /sys/class/nvme/nvme0/device/vendor) refused" || fail "NVMe probe: $(grep 'PCI device found' /tmp/messages)"
# Events: each controller's simulator logs one once the service polls it; the service
# reads them through SG_IO (the two here) and the serial line (the host raises that one).
# An event logged before a controller's event thread starts is never reported.
event_threads() { [ "$(grep -c 'EventServer: Controller\[.*\] is starting' /srv/errorlog)" -ge 3 ]; }
wait_for 60 "three event threads" event_threads || fail "event threads: $(grep EventServer /srv/errorlog)"
raise_event() { ZYM_DEVICE_ROOT=/run/zymsim /zym/zymsim --control event "$1" 1 0 0 "$2" > /dev/null; }
raise_event 0 LunEvent || fail "raise an event on the controller at LUN 127"
raise_event 1 DiskEvent || fail "raise an event on the controller as physical drive"

# The host sends SNMP gets through forwarded ports and raises the serial controller's
# event now, and a line on the console when done.
say "READY-FOR-HOST"
read -t 180 reply || fail "no word from the host in 180 s"

# Each event once in the event log file and as an event record in the system log.
event_logged() {
  [ "$(grep -c " $1 Create RaidSet\$" /srv/eventlog)" -eq 1 ] &&
    grep -q "event 110 [a-z]*: NorlaRaidCtrl Event([A-Z]*): .*) $1 Create RaidSet" /tmp/messages
}
record_of() { sed -n "s/.*\(event 110 [a-z]*: NorlaRaidCtrl Event([A-Z]*)\): .*) $1 .*/\1/p" /tmp/messages | head -1; }
check_event() {
  if wait_for 60 "the event $1" event_logged "$1"; then
    pass "event from $2: $(grep " $1 " /srv/eventlog | cut -d' ' -f4-), system log: $(record_of "$1")"
  else
    fail "event from $2: event log has $(grep -c " $1 " /srv/eventlog 2>/dev/null) lines, system log $(grep -c " $1 " /tmp/messages)"
    grep -h " $1 " /srv/eventlog /tmp/messages | while read -r line; do say "NOTE $line"; done
  fi
}
check_event LunEvent "the controller at LUN 127 through SG_IO"
check_event DiskEvent "the controller as physical drive through SG_IO"
check_event SerialEvent "the serial controller on ttyS1"

# Hot-plug: the controller's LUN leaves and comes back.
before=$(grep -c "Device Arrival: scsi_generic#" /tmp/messages)
rm "$TPG/lun/lun_127/ctl" && rmdir "$TPG/lun/lun_127"
if wait_for 30 "the removal" grep -q "Device Removal: scsi_generic#sg.*VEN_1D5A" /tmp/messages; then
  pass "removal noticed: $(grep 'Device Removal: scsi_generic' /tmp/messages | tail -1 | sed 's/.*Device Removal/Device Removal/')"
else
  fail "removal noticed"
fi
add_lun 127 ctl
arrived() { [ "$(grep -c 'Device Arrival: scsi_generic#sg.*VEN_1D5A' /tmp/messages)" -gt "$before" ]; }
if wait_for 30 "the arrival" arrived; then
  pass "arrival noticed: $(grep 'Device Arrival: scsi_generic' /tmp/messages | tail -1 | sed 's/.*Device Arrival/Device Arrival/')"
else
  fail "arrival noticed"
fi
grep -q "cannot open" /tmp/messages && say "NOTE $(grep 'cannot open' /tmp/messages | head -1)"
grep -q "nvme" /tmp/messages && say "NOTE $(grep -i 'nvme' /tmp/messages | head -1)"
finish
