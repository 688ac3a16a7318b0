"""The kernel device backends against a real Linux kernel in a VM (scripts/vm-test.sh).

Inside the VM the simulator serves two controllers through the kernel's SCSI target
(target_core_user on the loopback fabric: a processor device at LUN 127 and a disk), the
VM's second serial line leads to a simulator on this side, and QEMU adds an NVMe
controller of another vendor. The VM's /init prints "ZYMVM PASS ..." or "ZYMVM FAIL ..."
for each check it makes; this side asks each controller's SNMP relay through forwarded
ports in the middle and raises the serial controller's event, which the service in the VM
must then log, as it logs the events the VM raises on its own controllers. One boot for all of it; the sanitizer build leaves it out, the
release build's run covers the same code.
"""

import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

import pytest
from conftest import BUILD_DIR, ROOT, free_tcp_port, wait_until
from simulator import ZYMSIM

VM_BUDGET_SECONDS = 420
SYS_NAME = "1.3.6.1.2.1.1.5.0"
EXPECTED_PASSES = [
    "kernel devices selected",
    "SCSI controller at LUN 127",
    "controller as physical drive",
    "serial controller on ttyS1",
    "page through controller 1",
    "page through controller 2",
    "page through controller 3",
    "NVMe controller of vendor 0x1b36 refused",
    "event from the controller at LUN 127 through SG_IO",
    "event from the controller as physical drive through SG_IO",
    "event from the serial controller on ttyS1",
    "removal noticed",
    "arrival noticed",
]


def sanitizer_build():
    try:
        with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as cache:
            return "ZYM_SANITIZE:BOOL=ON" in cache.read()
    except OSError:
        return False


pytestmark = [
    pytest.mark.skipif(shutil.which("qemu-system-x86_64") is None, reason="qemu-system-x86 is not installed"),
    pytest.mark.skipif(sanitizer_build(), reason="one VM boot per CI run: the release build's"),
]


def prepare():
    result = subprocess.run([os.path.join(ROOT, "scripts", "vm-test.sh"), "prepare"], capture_output=True,
                            text=True, env=dict(os.environ, ZYM_BUILD_DIR=BUILD_DIR), timeout=600)
    assert result.returncode == 0, result.stderr
    values = dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)
    print(result.stderr, f"modules: {values['MODULES']}", sep="\n")
    return values["KERNEL"], values["INITRD"]


class Console:
    """The VM's console lines, read on a thread of their own."""

    def __init__(self, process):
        self.lines = []
        self._queue = queue.Queue()
        self._thread = threading.Thread(target=self._read, args=(process.stdout,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in stream:
            line = raw.decode(errors="replace").rstrip("\r\n")
            self.lines.append(line)
            self._queue.put(line)
        self._queue.put(None)

    def wait_for(self, text, deadline):
        while time.monotonic() < deadline:
            try:
                line = self._queue.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                break
            if text in line:
                return True
        return False

    def transcript(self):
        return "\n".join(self.lines[-80:])


def snmp_sys_name(port):
    result = subprocess.run(["snmpget", "-v1", "-c", "public", "-t", "5", "-r", "2", "-m", "", "-On",
                             f"127.0.0.1:{port}", SYS_NAME], capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, MIBS=""))
    return result.stdout.strip() + result.stderr.strip()


@pytest.mark.skipif(shutil.which("snmpget") is None, reason="net-snmp's snmpget is not installed")
def test_service_sees_kernel_scsi_target_serial_line_and_hotplug(tmp_path):
    kernel, initrd = prepare()
    # The serial controller lives on this side, behind the VM's second UART.
    device_root = tmp_path / "devices"
    sim_log = open(tmp_path / "zymsim.log", "w+")
    simulator = subprocess.Popen([ZYMSIM, os.path.join(ROOT, "scripts", "vm", "serial.profile")],
                                 env=dict(os.environ, ZYM_DEVICE_ROOT=str(device_root)), stdout=sim_log,
                                 stderr=subprocess.STDOUT)
    nvme_image = tmp_path / "nvme.img"
    with open(nvme_image, "wb") as image:
        image.truncate(16 << 20)
    snmp_base = free_tcp_port(3)
    forwards = ",".join(f"hostfwd=udp:127.0.0.1:{snmp_base + n}-:{16100 + n}" for n in range(3))
    vm = None
    try:
        assert wait_until(lambda: (device_root / "COM1").exists(), 30), \
            "simulator never linked COM1 within 30 s: " + open(tmp_path / "zymsim.log").read()
        pty = os.readlink(device_root / "COM1")
        vm = subprocess.Popen(
            ["qemu-system-x86_64", "-accel", "tcg", "-cpu", "max", "-m", "512", "-display", "none", "-no-reboot",
             "-monitor", "none", "-serial", "stdio", "-serial", pty,
             "-kernel", kernel, "-initrd", initrd, "-append", "console=ttyS0 quiet panic=-1",
             "-drive", f"if=none,id=nvm,file={nvme_image},format=raw", "-device", "nvme,serial=zymvm0,drive=nvm",
             "-netdev", f"user,id=net0,{forwards}", "-device", "e1000,netdev=net0"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        console = Console(vm)
        deadline = time.monotonic() + VM_BUDGET_SECONDS
        assert console.wait_for("ZYMVM READY-FOR-HOST", deadline), \
            "the VM never got to its SNMP step:\n" + console.transcript()
        names = {snmp_sys_name(snmp_base + n) for n in range(3)}
        # The serial controller's event; the VM raised the other two on its own simulator.
        raised = subprocess.run([ZYMSIM, "--control", "event", "0", "1", "0", "0", "SerialEvent"],
                                env=dict(os.environ, ZYM_DEVICE_ROOT=str(device_root)), capture_output=True,
                                text=True, timeout=30)
        assert raised.returncode == 0, raised.stdout + raised.stderr
        vm.stdin.write(b"go\n")
        vm.stdin.flush()
        assert console.wait_for("ZYMVM DONE", deadline), "the VM never finished:\n" + console.transcript()
        vm.wait(timeout=60)
        (tmp_path / "console.log").write_text("\n".join(console.lines))
        results = [line for line in console.lines if line.startswith("ZYMVM ")]
        print("\n".join(results))
        failures = [line for line in results if line.startswith("ZYMVM FAIL")]
        assert not failures, "\n".join(results)
        passes = " | ".join(line for line in results if line.startswith("ZYMVM PASS"))
        missing = [check for check in EXPECTED_PASSES if check not in passes]
        assert not missing, f"checks that never passed: {missing}\n" + "\n".join(results)
        # Each controller's own agent answered through the SCSI or serial tunnel.
        for sys_name in ("vm-serial-array", "vm-lun-array", "vm-disk-array"):
            assert any(f'"{sys_name}"' in answer for answer in names), names
    finally:
        if vm is not None and vm.poll() is None:
            vm.kill()
            vm.wait()
        simulator.terminate()
        simulator.wait(timeout=30)
        sim_log.close()
