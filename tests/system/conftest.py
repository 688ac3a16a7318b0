"""Fixtures that run ZymHttpSrv from a fresh program directory under a stand-in
service manager."""

import os
import shutil
import sys
import time

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, os.path.join(ROOT, "tests"))

from freeports import free_port_run  # noqa: E402
from servicemanager import ServiceManager  # noqa: E402

BUILD_DIR = os.environ.get("ZYM_BUILD_DIR", os.path.join(ROOT, "build"))
SERVICE_BINARY = os.path.join(BUILD_DIR, "zymhttp", "ZymHttpSrv")


# Port 81 and switching users need root, as the service itself has under systemd.
needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="needs root")


def free_tcp_port(span=6):
    """A free port whose next few ports are free as well (freeports.free_port_run)."""
    return free_port_run(span)


def write_config(program_dir, text):
    with open(os.path.join(program_dir, "zymhttpsrv.conf"), "w") as config:
        config.write(text)


def read_file(path, mode="r"):
    with open(path, mode) as handle:
        return handle.read()


def wait_until(predicate, timeout=10.0, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


class Installation:
    """A program directory holding a copy of the service, plus its run directory."""

    def __init__(self, base):
        self.base = str(base)
        self.program_dir = os.path.join(self.base, "program")
        self.run_dir = os.path.join(self.base, "run")
        os.makedirs(self.program_dir)
        os.makedirs(self.run_dir)
        shutil.copy2(SERVICE_BINARY, self.program_dir)
        self.managers = []

    def path(self, name):
        return os.path.join(self.program_dir, name)

    def errorlog(self):
        path = self.path("errorlog")
        return read_file(path) if os.path.exists(path) else ""

    def manager(self, extra_env=None):
        manager = ServiceManager(self.program_dir, self.run_dir, extra_env)
        self.managers.append(manager)
        return manager

    def start(self, extra_env=None, timeout=30.0):
        """Starts the service and waits until it reports running."""
        manager = self.manager(extra_env)
        manager.start()
        assert manager.wait_for_status("running", timeout), (manager.status_texts(), self.errorlog())
        return manager

    def close(self):
        """Stops every run and fails on any sanitizer report the program printed."""
        reports = []
        for manager in self.managers:
            manager.close()
            output = manager.output()
            if "Sanitizer" in output or "runtime error:" in output:
                reports.append(output)
        assert not reports, reports[0][:4000]


@pytest.fixture
def installation(tmp_path):
    inst = Installation(tmp_path)
    yield inst
    inst.close()


def start_before_demo(installation, idle_timeout_seconds):
    """Starts the service before the demo simulator's two controllers on free ports;
    returns (configuration port, simulator, manager) once the site and both proxy ports
    listen. The caller stops the simulator."""
    import httpclient
    from simulator import Simulator

    port = free_tcp_port()
    write_config(installation.program_dir, f"[GENERAL]\nHTTPPort={port}\nSNMPPort={free_tcp_port()}\n")
    manager = installation.manager({"ZYM_IDLE_TIMEOUT_SECONDS": str(idle_timeout_seconds)})
    simulator = Simulator(manager.env).start((0, 1))
    manager.start()
    assert manager.wait_for_status("running", 60), installation.errorlog()
    for listening in (port, port + 1, port + 2):
        assert httpclient.wait_for_port(listening), f"port {listening} never listened"
    return port, simulator, manager


def pytest_configure(config):
    config.addinivalue_line("markers", "browser: drives headless Chromium (left out by scripts/test.sh quick)")
    config.addinivalue_line("markers", "gui: runs the tray manager on a virtual desktop (left out by scripts/test.sh quick)")
    config.addinivalue_line("markers", "release_only: needs one run only (left out of the sanitizer build's run)")
