"""The service with every scan on, in front of controllers on each attachment: the miniport
channel, NVMe and SCSI pass-through, a physical drive and a serial line; one controller
is reachable twice. Each is found once, reports its kind, and serves the proxy, the SNMP
relay, its events and its support report."""

import base64
import os
import re
import shutil

import pytest

import httpclient
import monitor
from conftest import Installation, free_tcp_port, read_file, wait_until, write_config
from simulator import Simulator, profile
from test_events import check_burst_across_the_ring_head
from test_http_proxy import check_request_edges, curl, post_file
from test_snmp_relay import END_OF_VIEW, snmp

# In the order of discovery: PCI (miniport, then NVMe), serial lines, SCSI adapters, drives.
CONTROLLERS = (
    # simulator port, serial number, kind the monitor reports, system name
    (0, "Z1880M0000", 1, "miniport-array"),
    (9, "Z1880N0009", 5, "nvme-array"),
    (2, "Z1880L0002", 0, "serial-array"),
    (10, "Z1880S0010", 2, "scsi-array"),
    (4, "Z1880D0004", 2, "drive-array"),
)
SNMP_BASE = 16100
SYSTEM = "1.3.6.1.2.1.1"
SYS_NAME = SYSTEM + ".5.0"
KINDS = ("miniport", "nvme", "serial", "scsi", "drive")
# Logged before the service starts, so never reported; it leaves each ring head near 255.
OLD_EVENTS = 250


@pytest.fixture(scope="module")
def service(tmp_path_factory):
    base = tmp_path_factory.mktemp("attachments")
    installation = Installation(base)
    port = free_tcp_port()
    write_config(installation.program_dir,
                 f"[GENERAL]\nHTTPPort={port}\nSNMPPort={SNMP_BASE}\nScanPci=YES\nScanRs232=YES\nScanInband=YES\n"
                 "EventPollingInterval=1\nEventLog=eventlog\n")
    manager = installation.manager({"ZYM_IDLE_TIMEOUT_SECONDS": "3"})
    simulator = Simulator(manager.env, profile("attachments.conf")).start((0, 8, 9, 10))
    try:
        for sim_port, _, _, _ in CONTROLLERS:
            simulator.control("burst", sim_port, OLD_EVENTS, 3, 12)
        manager.start()
        assert manager.wait_for_status("running", 90), installation.errorlog()
        assert httpclient.wait_for_port(port)
        assert wait_until(lambda: "EventServer: Controller[4] is starting." in installation.errorlog(), 30), \
            installation.errorlog()
        yield simulator, port, installation, base
    finally:
        # The service first: a controller that vanishes under it is a test of its own.
        installation.close()
        simulator.stop()


def test_each_controller_is_found_once_in_scan_order_with_its_kind(service):
    _, _, installation, _ = service
    log = installation.errorlog()
    added = re.findall(r"Add Controller: ModelName = ZYM-1880, Serial = (\w+)", log)
    assert added == [serial for _, serial, _, _ in CONTROLLERS], log
    assert '"INFORMATIONAL" [5] Controller(s) found.' in log
    for index, (_, serial, kind, _) in enumerate(CONTROLLERS):
        monitor_port = 7891 + index
        assert monitor.ask(monitor_port, monitor.frame([0xD1])) == monitor.frame([kind]), serial
        # Any other command goes through to that controller's firmware over its attachment.
        answer = monitor.ask(monitor_port, monitor.frame([0x23]))
        assert answer is not None and answer[5 + 40:5 + 50] == serial.encode(), serial


def test_proxy_and_snmp_relay_over_every_attachment(service, tmp_path):
    _, port, _, _ = service
    for index, (_, serial, _, name) in enumerate(CONTROLLERS):
        head, body = httpclient.split(httpclient.get(port + 1 + index, "/4k.htm"))
        assert head.startswith("HTTP/1.1 200"), (serial, head)
        assert len(body) >= 4096, serial
        if shutil.which("snmpget"):
            code, lines, messages = snmp("snmpget", "2c", SNMP_BASE + index, SYS_NAME, tmp=tmp_path)
            assert code == 0 and lines == [f'.{SYS_NAME} = STRING: "{name}"'], (serial, lines, messages)


def test_large_pages_and_posts_over_every_attachment(service, tmp_path):
    simulator, port, _, _ = service
    for index, (sim_port, serial, _, _) in enumerate(CONTROLLERS):
        proxy = f"http://127.0.0.1:{port + 1 + index}"
        # Longer than the 16-bit frame length: the extended reply, over every transport.
        firmware = base64.b64decode(simulator.control("page", sim_port, "/large.htm").strip().split()[-1])
        assert curl(f"{proxy}/large.htm") == firmware, serial
        blob = "z" * (200 * 1024)
        name = f"posted-{sim_port}"
        answer = curl("--data-binary", post_file(tmp_path, f"sysname={name}&blob={blob}"), f"{proxy}/settings.htm",
                      binary=False)
        assert f"Received {len(blob)} bytes" in answer, (serial, answer[:300])
        assert name in curl(f"{proxy}/", binary=False), serial


def test_events_and_support_reports_over_every_attachment(service):
    simulator, port, installation, _ = service
    for sim_port, _, _, _ in CONTROLLERS:
        simulator.control("event", sim_port, 1, 0, 0, f"Attached{sim_port}")
    eventlog = installation.path("eventlog")

    def reported():
        text = read_file(eventlog) if os.path.exists(eventlog) else ""
        return all(re.search(rf"Controller#{i + 1}\(.*\) Attached{p} Create RaidSet", text)
                   for i, (p, _, _, _) in enumerate(CONTROLLERS))
    assert wait_until(reported, 30), read_file(eventlog) if os.path.exists(eventlog) else ""

    answer = httpclient.post(port, "/COLLECTSUPPORTDATA", "CFM=1")
    assert b"Collecting Support Data Has Been Finished" in answer
    for index, (_, serial, _, _) in enumerate(CONTROLLERS):
        path = installation.path(f"Ctlr{index:02d}-00000.log")
        assert wait_until(lambda: os.path.exists(path) and read_file(path, "rb").endswith(b"\r\r\n\r\r\n"), 60), path
        report = read_file(path, "rb").decode("latin-1")
        assert f"Serial Number      : {serial}" in report, (serial, report[:600])
        assert "Volume Set Name   : Volume---VOL#000" in report, serial


@pytest.mark.parametrize("index", range(len(CONTROLLERS)), ids=KINDS)
def test_request_edges_snmp_walk_and_event_burst_over_each_attachment(service, tmp_path, index):
    """The request edges of the proxy, a walk of the SNMP system group and an event burst
    across the ring head, over one attachment."""
    simulator, port, installation, _ = service
    sim_port, serial, _, _ = CONTROLLERS[index]
    check_request_edges(port + 1 + index, simulator, sim_port)

    if shutil.which("snmpwalk"):
        # The form posted by the request edges named the system "ab".
        objects = [f".{SYSTEM}.{n}.0 = " for n in range(1, 7)]
        for version, end in (("1", "End of MIB"), ("2c", END_OF_VIEW)):
            code, lines, messages = snmp("snmpwalk", version, SNMP_BASE + index, SYSTEM, tmp=tmp_path)
            assert code == 0 and len(lines) == 7, (serial, lines, messages)
            assert all(line.startswith(o) for line, o in zip(lines, objects)), (serial, lines)
            assert lines[4] == f'.{SYS_NAME} = STRING: "ab"' and lines[6].startswith(end), (serial, lines)

    eventlog = installation.path("eventlog")

    def reported_lines():
        text = read_file(eventlog) if os.path.exists(eventlog) else ""
        return [line for line in text.splitlines() if f"Controller#{index + 1}(" in line]
    assert int(simulator.control("head", sim_port).split()[-1]) > OLD_EVENTS - 5
    check_burst_across_the_ring_head(simulator, sim_port, reported_lines, timeout=60)
