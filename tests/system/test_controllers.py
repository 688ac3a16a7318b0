"""The service against the controller simulator: discovery, numbering, the monitor ports."""

import os
import re
import socket
import time

import monitor
from conftest import free_tcp_port, read_file, wait_until, write_config
from pipe import PipeListener
from simulator import Simulator, profile


def start_with_simulator(installation, profile_path=None, ports=(0, 1), extra=""):
    port = free_tcp_port()
    write_config(installation.program_dir, f"[GENERAL]\nHTTPPort={port}\nSNMPPort=16100\n{extra}")
    manager = installation.manager()
    simulator = Simulator(manager.env, profile_path).start(ports)
    installation.simulators = getattr(installation, "simulators", []) + [simulator]
    manager.start()
    assert manager.wait_for_status("running", 60), installation.errorlog()
    return manager, simulator, port


def stop_simulators(installation):
    for simulator in getattr(installation, "simulators", []):
        simulator.stop()


def test_demo_controllers_are_found_numbered_and_monitored(installation):
    try:
        manager, simulator, port = start_with_simulator(installation)
        log = installation.errorlog()
        assert log.count("Add Controller: ModelName = ZYM-1880, Serial = Z1880A0001, MacAddress = 0-1b-4d-12-34-56") == 1
        assert "Add Controller: ModelName = ZYM-1210, Serial = Z1210B0042" in log
        assert '"INFORMATIONAL" [2] Controller(s) found.' in log
        assert "MonitorServer: Controller[1] starting on port[7892]." in log

        # Alive and kind answers of both controllers (kind 1: PCI miniport).
        for monitor_port in (7891, 7892):
            assert monitor.ask(monitor_port, monitor.frame([0xD0])) == bytes.fromhex("5E 01 61 01 00 01 02")
            assert monitor.ask(monitor_port, monitor.frame([0xD1])) == bytes.fromhex("5E 01 61 01 00 01 02")

        # The service summary of the root monitor.
        answer = monitor.ask(7890, monitor.frame([0xF4]))
        proxy = port + 1
        payload = bytes([9, 0, 2, proxy & 0xFF, proxy >> 8, 0xD3, 0x1E, 0, 0, 0, 0])
        assert answer == b"\x5e\x01\x61" + payload + bytes([sum(payload) & 0xFF])

        # Any other framed command goes to the firmware: system information comes back.
        answer = monitor.ask(7891, monitor.frame([0x23]))
        assert answer[:5] == b"\x5e\x01\x61\x00\x01" and len(answer) == 262
        assert answer[5 + 40:5 + 50] == b"Z1880A0001"
        # Through the second controller's port, the second controller answers.
        assert monitor.ask(7892, monitor.frame([0x23]))[5 + 40:5 + 50] == b"Z1210B0042"
        # The monitor's own commands are not monitor commands on the firmware's side.
        assert monitor.ask(7891, monitor.frame([0xF4]), timeout=5) is not None

        # An oversized datagram is dropped and the port goes on answering.
        assert monitor.ask(7891, monitor.frame([0x23] + [0] * 5000), timeout=0.5) is None
        assert monitor.ask(7891, monitor.frame([0xD0])) is not None

        # The host address was handed to each controller.
        assert re.search(r"OK [0-9.]+", simulator.control("hostaddr", 0))
    finally:
        stop_simulators(installation)


def accepted_but_cut_short():
    """A datagram the acceptance test takes (signature, closing checksum) whose length field
    promises more than it holds: a tunnelled HTTP request's first 12 bytes."""
    body = bytes([0x40, 0x00, 0x16]) + b"GET /"
    datagram = b"\x5e\x01\x61" + body
    return datagram + bytes([sum(datagram[3:]) & 0xFF])


def test_monitor_port_survives_cut_short_frames_and_floods(installation):
    try:
        start_with_simulator(installation)
        cut = accepted_but_cut_short()
        assert len(cut) == 12
        assert monitor.ask(7891, cut, timeout=1) is None
        # The firmware was not left waiting for the rest: the next command is answered at once.
        answer = monitor.ask(7891, monitor.frame([0x23]), timeout=5)
        assert answer is not None and len(answer) == 262, f"system information after a cut-short frame: {answer!r}"

        # A flood of bad datagrams costs one dropped datagram each.
        flood = [cut, b"\x5e\x01\x61\x00", b"\xff" * 40, monitor.frame([0x23])[:-1] + b"\x00"]
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            for i in range(20000):
                sock.sendto(flood[i % len(flood)], ("127.0.0.1", 7891))
        deadline = time.monotonic() + 15
        answer = None
        while answer is None and time.monotonic() < deadline:
            answer = monitor.ask(7891, monitor.frame([0x23]), timeout=1)
        assert answer is not None and len(answer) == 262, "the monitor port stayed silent after the flood"
    finally:
        stop_simulators(installation)


def test_controller_reached_twice_is_listed_once(installation, tmp_path):
    twin = tmp_path / "twin.conf"
    text = read_file(profile("duplicate.conf")).replace("kind = sas", "kind = miniport")
    twin.write_text(text)
    try:
        start_with_simulator(installation, str(twin), ports=(8, 9))
        log = installation.errorlog()
        assert log.count("Add Controller:") == 1
        assert '"INFORMATIONAL" [1] Controller(s) found.' in log
        assert monitor.ask(7891, monitor.frame([0xD0])) is not None
        assert monitor.ask(7892, monitor.frame([0xD0]), timeout=0.5) is None
    finally:
        stop_simulators(installation)


def test_controllers_plugged_in_and_out_at_run_time(installation, tmp_path):
    empty = tmp_path / "empty.conf"
    empty.write_text("; no controllers yet\n")
    try:
        manager, simulator, _ = start_with_simulator(installation, str(empty), ports=())
        assert '"INFORMATIONAL" [0] Controller(s) found.' in installation.errorlog()
        pipe = PipeListener(os.path.join(manager.ipc_dir, "zymnamedpipe"))

        # The first controller restarts the server, which then finds it.
        simulator.control("add", profile("gen3.conf"))
        assert wait_until(lambda: '"INFORMATIONAL" [1] Controller(s) found.' in installation.errorlog(), 20)
        assert wait_until(lambda: any("refresh browser" in t for t in pipe.texts()), 5)
        assert wait_until(lambda: monitor.ask(7891, monitor.frame([0xD0]), timeout=0.5) is not None, 10)

        # A second one only asks for a rescan.
        simulator.control("add", profile("older.conf"))
        assert wait_until(lambda: any('"rescan controller"' in t and "inserted" in t for t in pipe.texts()), 5)
        assert installation.errorlog().count("Controller(s) found.") == 2

        # Removing the one running controller restarts the server again, which then
        # finds the one that was only announced.
        simulator.control("remove", 2)
        assert wait_until(lambda: any('"refresh browser"' in t and "removed" in t for t in pipe.texts()), 5)
        assert wait_until(lambda: installation.errorlog().count('"INFORMATIONAL" [1] Controller(s) found.') == 2, 20)
        assert "Serial = Z1160D0003" in installation.errorlog().split("Server is stopping...")[-1]
        pipe.close()
    finally:
        stop_simulators(installation)
