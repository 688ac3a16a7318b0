"""Settings survive mistakes: a configuration file deleted while the service runs, an event
log name that points out of the program directory, and ports another process holds."""

import os
import socket

import pytest

import httpclient
from conftest import free_tcp_port, read_file, wait_until, write_config
from simulator import Simulator


def settings(installation):
    path = installation.path("zymhttpsrv.conf")
    return read_file(path) if os.path.exists(path) else ""


@pytest.fixture
def service(installation):
    """The service in front of one simulated controller; yields (installation, manager,
    simulator, configuration port, SNMP base port)."""
    port = free_tcp_port()
    snmp = free_tcp_port()
    write_config(installation.program_dir,
                 f"[GENERAL]\nHTTPPort={port}\nSNMPPort={snmp}\nBindingIp=0.0.0.0\nEventLog=eventlog\n"
                 "EventPollingInterval=1\n[MAIL]\nServer=mx.example\n[SNMP]\nCommunity=secret\n")
    manager = installation.manager()
    simulator = Simulator(manager.env).start((0,))
    manager.start()
    assert manager.wait_for_status("running", 60), installation.errorlog()
    assert httpclient.wait_for_port(port + 1), installation.errorlog()
    yield installation, manager, simulator, port, snmp
    simulator.stop()


def post(port, path, body):
    head, answer = httpclient.split(httpclient.post(port, path, body))
    return head.split("\r\n", 1)[0], answer.decode("latin-1")


def test_deleted_file_then_form_save_keeps_every_setting(service):
    installation, manager, simulator, port, snmp = service
    os.remove(installation.path("zymhttpsrv.conf"))
    status, page = post(port, "/MAILCFG", "CFM=1&IP1=mail.example&SMTPPORT=2525")
    assert " 200 " in status, status
    assert "Mail Configuration Has Been Set" in page
    text = settings(installation)
    for line in (f"HTTPPort={port}", f"SNMPPort={snmp}", "BindingIp=0.0.0.0", "EventLog=eventlog",
                 "EventPollingInterval=1", "Server=mail.example", "SMTPPort=2525", "Community=secret"):
        assert line + "\n" in text, text
    assert wait_until(lambda: "can be read again" in installation.errorlog(), 10), installation.errorlog()
    assert installation.errorlog().count("cannot be read") == 1, installation.errorlog()

    # The next start finds the site and the proxy where they were.
    manager.stop()
    assert wait_until(lambda: httpclient.port_closed(port), 15)
    restarted = installation.manager()
    restarted.start()
    assert restarted.wait_for_status("running", 60), installation.errorlog()
    assert httpclient.wait_for_port(port), installation.errorlog()
    assert httpclient.wait_for_port(port + 1), installation.errorlog()


def test_event_log_name_outside_program_directory_is_refused(service, tmp_path):
    installation, manager, simulator, port, _ = service
    outside = os.path.normpath(os.path.join(installation.program_dir, "../../x"))
    before = settings(installation)
    status, page = post(port, "/GENCFG", "CFM=0&SCANPCI=1&EVENTLOG=..%2F..%2Fx")
    assert "General Configuration Has Been Set" in page
    assert "The event log file name was refused" in page, page
    assert "EventLog=eventlog\n" in settings(installation)
    assert "../../x" not in settings(installation)
    assert "Refused event log file name [../../x]" in installation.errorlog()

    # Events still go to the configured file, and nothing appears outside.
    simulator.control("event", 0, 1, 0, 0, "RaidSetA")
    eventlog = installation.path("eventlog")
    assert wait_until(lambda: os.path.exists(eventlog) and "RaidSetA" in read_file(eventlog), 20), \
        installation.errorlog()[-3000:]
    assert not os.path.exists(outside)

    # The same name read from the file at start is not used either.
    manager.stop()
    write_config(installation.program_dir, before.replace("EventLog=eventlog", "EventLog=../../x"))
    restarted = installation.manager()
    restarted.start()
    assert restarted.wait_for_status("running", 60), installation.errorlog()
    assert wait_until(lambda: installation.errorlog().count("Refused event log file name [../../x]") == 2, 10), \
        installation.errorlog()[-3000:]
    simulator.control("event", 0, 1, 0, 0, "RaidSetB")
    assert restarted.wait_for_record("RaidSetB"), "\n".join(restarted.records)[-2000:]
    assert not os.path.exists(outside)


def test_udp_ports_held_by_another_process_fail_the_bind(installation):
    port = free_tcp_port()
    snmp = free_tcp_port()
    write_config(installation.program_dir, f"[GENERAL]\nHTTPPort={port}\nSNMPPort={snmp}\nBindingIp=0.0.0.0\n")
    # Another instance of the service would hold them with address reuse set.
    holders = []
    for held in (7890, 7891, snmp):
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("0.0.0.0", held))
        holders.append(holder)
    try:
        manager = installation.manager()
        simulator = Simulator(manager.env).start((0,))
        try:
            manager.start()
            assert manager.wait_for_status("running", 60), installation.errorlog()
            expected = ("RootMonitorServer: Failed to bind(...), 10048 ",
                        "MonitorServer: Controller[0] failed to bind() on port[7891], err = 10048 .",
                        f"SnmpServer: Controller[0] failed to bind() on port[{snmp}], err = 10048 .")
            assert wait_until(lambda: all(e in installation.errorlog() for e in expected), 20), \
                (expected, installation.errorlog()[-3000:])
            # The TCP side is unaffected.
            assert httpclient.wait_for_port(port + 1), installation.errorlog()
        finally:
            simulator.stop()
    finally:
        for holder in holders:
            holder.close()
