"""The service's SNMP relay (UDP SNMPPort + n) to each simulated controller's agent, asked
with the net-snmp command-line tools."""

import os
import shutil
import socket
import subprocess

import monitor
import pytest
from simulator import Zymctl
from test_controllers import start_with_simulator, stop_simulators

pytestmark = pytest.mark.skipif(shutil.which("snmpget") is None, reason="net-snmp tools (package snmp) missing")

RELAY = {0: 16100, 1: 16101}
SYSTEM = "1.3.6.1.2.1.1"
SYS_DESCR = SYSTEM + ".1.0"
SYS_OBJECT_ID = SYSTEM + ".2.0"
SYS_UPTIME = SYSTEM + ".3.0"
SYS_NAME = SYSTEM + ".5.0"
SYS_LOCATION = SYSTEM + ".6.0"
END_OF_VIEW = f".{SYS_LOCATION} = No more variables left in this MIB View (It is past the end of the MIB tree)"


def snmp(tool, version, relay_port, *args, community="public", tmp=None):
    """Runs one net-snmp tool with numeric output and no MIB files; returns its exit code,
    its output lines and its messages."""
    env = dict(os.environ, MIBS="")
    if tmp is not None:
        # Keep the tools away from the user's net-snmp configuration and state.
        env.update(SNMPCONFPATH=str(tmp), SNMP_PERSISTENT_DIR=str(tmp))
    command = [tool, "-v", version, "-c", community, "-t", "1", "-r", "0", "-m", "", "-On",
               f"127.0.0.1:{relay_port}", *args]
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=20)
    return result.returncode, result.stdout.strip().splitlines(), result.stderr


@pytest.fixture
def relay(installation, tmp_path):
    snmp_dir = tmp_path / "snmp"
    snmp_dir.mkdir()
    try:
        manager, simulator, _ = start_with_simulator(installation)

        def ask(tool, version, controller, *args, community="public"):
            return snmp(tool, version, RELAY[controller], *args, community=community, tmp=snmp_dir)

        yield ask, manager, simulator
    finally:
        stop_simulators(installation)


def get(ask, version, controller, oid, community="public"):
    code, lines, _ = ask("snmpget", version, controller, oid, community=community)
    return lines[0] if code == 0 and len(lines) == 1 else None


def timed_out(ask, version, controller, oid, community="public"):
    code, lines, messages = ask("snmpget", version, controller, oid, community=community)
    return code != 0 and not lines and "Timeout" in messages


def test_get_answers_each_controllers_system_group(relay):
    ask, _, _ = relay
    for version in ("1", "2c"):
        assert get(ask, version, 0, SYS_NAME) == f'.{SYS_NAME} = STRING: "demo-array"'
        assert get(ask, version, 1, SYS_NAME) == f'.{SYS_NAME} = STRING: "old-array"'
    assert get(ask, "1", 0, SYS_DESCR) == f'.{SYS_DESCR} = STRING: "Norla RAID Subsystem ZYM-1880 firmware V1.70"'
    assert get(ask, "2c", 1, SYS_DESCR) == f'.{SYS_DESCR} = STRING: "Norla RAID Subsystem ZYM-1210 firmware V1.49"'
    assert get(ask, "2c", 0, SYS_OBJECT_ID) == f".{SYS_OBJECT_ID} = OID: .1.3.6.1.4.1.59203.1.1880"
    assert get(ask, "2c", 0, SYS_UPTIME).startswith(f".{SYS_UPTIME} = Timeticks: (")

    # Names the agent does not have.
    code, lines, messages = ask("snmpget", "1", 0, SYSTEM + ".9.0")
    assert code != 0 and "noSuchName" in messages, (lines, messages)
    code, lines, _ = ask("snmpget", "2c", 0, SYSTEM + ".5.1")
    assert lines == [f".{SYSTEM}.5.1 = No Such Instance currently exists at this OID"]


def test_getnext_walk_and_bulk_cover_the_group_and_stop_at_its_end(relay):
    ask, _, _ = relay
    code, lines, _ = ask("snmpgetnext", "1", 0, SYS_NAME)
    assert code == 0 and lines == [f'.{SYS_LOCATION} = STRING: "Lab rack 1"']
    code, lines, _ = ask("snmpgetnext", "2c", 0, SYS_LOCATION)
    assert lines == [END_OF_VIEW]

    expected = [
        f'.{SYS_DESCR} = STRING: "Norla RAID Subsystem ZYM-1880 firmware V1.70"',
        f".{SYS_OBJECT_ID} = OID: .1.3.6.1.4.1.59203.1.1880",
        f".{SYS_UPTIME} = Timeticks:",
        f'.{SYSTEM}.4.0 = STRING: "storage admin"',
        f'.{SYS_NAME} = STRING: "demo-array"',
        f'.{SYS_LOCATION} = STRING: "Lab rack 1"',
    ]

    def matches(lines, tail=()):
        wanted = expected + list(tail)
        return len(lines) == len(wanted) and all(line.startswith(e) for line, e in zip(lines, wanted))

    # A v1 walk ends on the agent's noSuchName, a v2c walk on endOfMibView.
    for version, tail in (("1", ["End of MIB"]), ("2c", [END_OF_VIEW])):
        code, lines, _ = ask("snmpwalk", version, 0, SYSTEM)
        assert code == 0 and matches(lines, tail), (version, lines[5:])
    # From the top of the tree the walk leaves no object out either.
    code, lines, _ = ask("snmpwalk", "2c", 0, "1.3.6.1")
    assert code == 0 and matches(lines, [END_OF_VIEW]), lines

    code, lines, _ = ask("snmpbulkget", "2c", 0, "-Cn0", "-Cr10", SYSTEM)
    assert code == 0 and matches(lines[:6]), lines
    assert lines[6:] == [END_OF_VIEW]
    code, lines, _ = ask("snmpbulkwalk", "2c", 1, SYSTEM)
    assert code == 0 and len(lines) == 7 and lines[4] == f'.{SYS_NAME} = STRING: "old-array"', lines
    assert lines[6] == END_OF_VIEW


def test_wrong_community_and_oversized_datagrams_get_no_answer(relay):
    ask, manager, _ = relay
    assert timed_out(ask, "2c", 0, SYS_NAME, community="private")
    assert timed_out(ask, "1", 1, SYS_NAME, community="")
    assert get(ask, "2c", 0, SYS_NAME) is not None

    # A datagram past 2048 bytes is dropped; the relay goes on serving.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(1.0)
        sock.sendto(b"\x30\x82\x0b\xb8" + bytes(3000), ("127.0.0.1", RELAY[0]))
        with pytest.raises(socket.timeout):
            sock.recv(4096)
        # Bytes that are no SNMP message are not answered either.
        sock.sendto(b"hello", ("127.0.0.1", RELAY[0]))
        with pytest.raises(socket.timeout):
            sock.recv(4096)
    assert get(ask, "1", 0, SYS_NAME) == f'.{SYS_NAME} = STRING: "demo-array"'
    assert manager.wait_for_status("running", 1)


def test_silent_controller_costs_only_its_own_relay(relay):
    ask, manager, simulator = relay
    simulator.control("fault", 0, "noreply")
    assert timed_out(ask, "2c", 0, SYS_NAME)
    # The other controller's relay and the service are unaffected.
    assert get(ask, "2c", 1, SYS_NAME) == f'.{SYS_NAME} = STRING: "old-array"'
    assert monitor.ask(7890, monitor.frame([0xF4])) is not None
    assert manager.wait_for_status("running", 1)
    simulator.control("fault", 0, "clear")


def test_settings_write_shows_in_sys_name(relay):
    ask, manager, _ = relay
    client = Zymctl(manager.env, 0)
    try:
        assert client.attach.startswith("attach=")
        answer = client.ask("write-setting 73 " + b"renamed-array\0".hex())
        assert answer["result"] == 0, answer
    finally:
        client.close()
    assert get(ask, "2c", 0, SYS_NAME) == f'.{SYS_NAME} = STRING: "renamed-array"'
    assert get(ask, "2c", 1, SYS_NAME) == f'.{SYS_NAME} = STRING: "old-array"'
