"""The service in front of the simulator (demo profile) on free ports, for the benchmarks."""

import contextlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from servicemanager import ServiceManager  # noqa: E402


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


@contextlib.contextmanager
def running_service(https=False, extra_settings=""):
    """Yields (configuration port, SNMP base port, service manager) while both run."""
    base = tempfile.mkdtemp(prefix="zym-bench-")
    program = os.path.join(base, "program")
    os.makedirs(program)
    shutil.copy2(os.path.join(ROOT, "build", "zymhttp", "ZymHttpSrv"), program)
    port = free_port()
    snmp_port = free_port()
    with open(os.path.join(program, "zymhttpsrv.conf"), "w") as config:
        config.write(f"[GENERAL]\nHTTPPort={port}\nSNMPPort={snmp_port}\nLogLevel=1\n"
                     f"HTTPS={'YES' if https else 'NO'}\n" + extra_settings)
    # No reader behind the system log: what the service's trace lines cost is their send,
    # not a collector in this script competing for the two cores.
    manager = ServiceManager(program, os.path.join(base, "run"),
                             {"ZYM_SYSLOG_SOCKET": os.path.join(base, "no-syslog-reader")})
    simulator = subprocess.Popen([os.path.join(ROOT, "build", "zymsim", "zymsim")], env=manager.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        manager.start()
        assert manager.wait_for_status("running", 60)
        yield port, snmp_port, manager
    finally:
        manager.close()
        simulator.terminate()
        simulator.wait()
        shutil.rmtree(base, ignore_errors=True)
