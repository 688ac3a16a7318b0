"""Restarts by control and by device arrival, the saved status value, device notices."""

import os
import time

import httpclient
from pipe import PipeListener
from conftest import free_tcp_port, read_file, wait_until, write_config


def config_with_port(port, extra=""):
    return f"[GENERAL]\nHTTPPort={port}\nSNMPPort=16100\n{extra}"


def test_changed_port_and_control_129_move_the_site(installation):
    first, second = free_tcp_port(), free_tcp_port()
    write_config(installation.program_dir, config_with_port(first))
    manager = installation.start()
    assert httpclient.wait_for_port(first)

    text = read_file(installation.path("zymhttpsrv.conf")).replace(f"HTTPPort={first}", f"HTTPPort={second}")
    write_config(installation.program_dir, text)
    assert manager.control(129, timeout=20) is not None
    assert httpclient.wait_for_port(second)
    assert httpclient.port_closed(first)
    assert httpclient.split(httpclient.get(second, "/"))[0].startswith("HTTP/1.1 200 OK")


def test_control_128_saves_the_running_value(installation):
    write_config(installation.program_dir, config_with_port(free_tcp_port()))
    with open(installation.path("zymhttpsrv.registry"), "w") as registry:
        registry.write("[SYSTEM\\CurrentControlSet\\Services\\ZymHttpProxyService\\Parameters]\nStart=5\nInc=2\n")
    manager = installation.start()
    started = time.monotonic()
    time.sleep(3)
    assert manager.control(128) == 4
    elapsed = time.monotonic() - started
    text = read_file(installation.path("zymhttpsrv.registry"))
    section = "[SYSTEM\\CurrentControlSet\\Services\\ZymHttpProxyService\\Status]\nCurrent="
    assert section in text
    current = int(text.split(section)[1].split("\n")[0])
    # Start value plus the increment once a second since the server came up.
    assert 5 + 2 * 2 <= current <= 5 + 2 * (int(elapsed) + 1)


def test_controller_arrival_and_removal(installation):
    port = free_tcp_port()
    write_config(installation.program_dir, config_with_port(port))
    manager = installation.start()
    pipe = PipeListener(os.path.join(manager.ipc_dir, "zymnamedpipe"))

    # Not one of ours: only the two trace lines.
    open(os.path.join(manager.device_root, "PCI#VEN_8086&DEV_2822"), "w").close()
    assert manager.wait_for_record("Device Arrival: PCI#VEN_8086&DEV_2822", 15)
    # Notices are handled in order: the pipe's first message, below, is for our device.

    stops_before = installation.errorlog().count("Server is stopping...")
    ours = os.path.join(manager.device_root, "PCI#VEN_1D5A&DEV_0001")
    open(ours, "w").close()
    assert wait_until(lambda: pipe.texts() == [
        'Controller has been inserted, please "refresh browser" to update controller list'], 20), pipe.texts()
    assert all(len(m) == 520 and m[:4] == b"\0\0\0\0" for m in pipe.messages)
    # With no controller running an insertion restarts the server.
    assert wait_until(lambda: installation.errorlog().count("Server is stopping...") > stops_before, 20)
    assert wait_until(lambda: installation.errorlog().count("Server is running...") == 2, 30)

    os.unlink(ours)
    assert wait_until(lambda: len(pipe.texts()) == 2, 20), pipe.texts()
    assert pipe.texts()[1] == 'Controller has been removed, please "rescan controller" to update controller list'
    pipe.close()


def test_pipe_messages_are_dropped_without_a_manager(installation):
    write_config(installation.program_dir, config_with_port(free_tcp_port()))
    manager = installation.start()
    open(os.path.join(manager.device_root, "PCI#VEN_1D5A&DEV_0002"), "w").close()
    assert manager.wait_for_record("Device Arrival: PCI#VEN_1D5A&DEV_0002", 5)
    # The handler did not block on the missing pipe: the service still answers controls.
    assert manager.control(4, timeout=2) is not None
