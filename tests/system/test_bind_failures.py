"""The configuration port when it cannot be bound at once."""

import os
import shutil
import socket
import tempfile

import httpclient
from conftest import Installation, free_tcp_port, needs_root, wait_until, write_config


def test_busy_port_is_retried_until_free(installation):
    port = free_tcp_port()
    write_config(installation.program_dir, f"[GENERAL]\nHTTPPort={port}\n")
    blocker = socket.socket()
    blocker.bind(("0.0.0.0", port))
    blocker.listen(1)
    manager = installation.manager()
    manager.start()
    assert wait_until(lambda: "CreateCFGSocket: Failed to bind(...), 10048 . retry = 1" in installation.errorlog(),
                      10)
    blocker.close()
    assert manager.wait_for_status("running", 15)
    assert httpclient.wait_for_port(port)


@needs_root
def test_privileged_port_without_permission_is_not_retried():
    # The service runs as nobody, so everything it touches must be open to it.
    base = tempfile.mkdtemp(prefix="zym-nobody-")
    try:
        os.chmod(base, 0o755)
        inst = Installation(base)
        write_config(inst.program_dir, "[GENERAL]\nHTTPPort=81\n")
        manager = inst.manager()
        for path in (inst.program_dir, inst.run_dir, manager.ipc_dir, manager.device_root, manager.notify_path,
                     manager.syslog_path, inst.path("zymhttpsrv.conf")):
            os.chmod(path, 0o777)
        manager.start(prefix=["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all"])
        assert manager.wait_for_status("running", 20), manager.output()
        log = inst.errorlog()
        assert log.count("No permission to use port 81") == 1
        assert "retry =" not in log
        inst.close()
    finally:
        shutil.rmtree(base, ignore_errors=True)
