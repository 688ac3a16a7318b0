"""A first start without a configuration file, the site and the root monitor, and stop."""

import re
import socket

import pytest

import httpclient
import monitor
from conftest import Installation, needs_root, read_file

pytestmark = needs_root

NEW_FILE = ("[GENERAL]\nHTTPPort=81\nSMTPPort=25\nSNMPPort=170\nBindingIp=0.0.0.0\n"
            "ScanPci=YES\nScanRs232=NO\nScanInband=NO\n\n")


@pytest.fixture(scope="module")
def running(tmp_path_factory):
    """One service started with no configuration file, shared by the tests below."""
    inst = Installation(tmp_path_factory.mktemp("first-start"))
    manager = inst.start()
    assert httpclient.wait_for_port(81)
    yield inst, manager
    inst.close()


def test_status_goes_from_start_pending_to_running(running):
    _, manager = running
    statuses = manager.status_texts()
    assert statuses[0] == "start pending"
    assert "running" in statuses
    assert statuses.index("start pending") < statuses.index("running")
    # The record and the status travel on different sockets: wait for the record too.
    assert manager.wait_for(lambda _, records: any("event 105 information" in r for r in records), 10)


def test_new_configuration_file_and_start_lines(running):
    inst, _ = running
    assert read_file(inst.path("zymhttpsrv.conf")) == NEW_FILE
    lines = [re.sub(r'^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ', "", line) for line in inst.errorlog().splitlines()]
    for expected in ['"INFORMATIONAL" Set root HTTP port to default= 81',
                     '"INFORMATIONAL" Starting HTTP Server On Port = 81',
                     '"INFORMATIONAL" Set SMTP port to default= 25',
                     '"INFORMATIONAL" Set root SNMP port to default= 170',
                     '"INFORMATIONAL" Starting SNMP Server On Port = 170',
                     '"INFORMATIONAL" Binding IP = 0.0.0.0',
                     '"INFORMATIONAL" CreateCFGSocket OK',
                     '"INFORMATIONAL" CfgServer: Starting on port[81].',
                     '"INFORMATIONAL" RootMonitorServer: Starting on port[7890].',
                     '"INFORMATIONAL" [0] Controller(s) found.',
                     '"INFORMATIONAL" Server is running...']:
        assert expected in lines
    assert lines.index('"INFORMATIONAL" Set root HTTP port to default= 81') < lines.index(
        '"INFORMATIONAL" Server is running...')


def test_frameset_names_general_form_without_controllers(running):
    head, body = httpclient.split(httpclient.get(81, "/"))
    assert head.startswith("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=iso-8859-1\r\n"
                           "Cache-control: no-cache\r\n")
    assert f"Content-Length: {len(body)}" in head
    assert b"<title>ZYMHTTP Configuration</title>" in body
    assert b'<frame name="main" title="Configuration Page" src="gencfg.htm" target="_self">\r\n' in body
    assert b"Sorry, your browser do not support frame" in body


def test_unknown_paths_answer_the_exact_404(running):
    for path in ("/nothing.htm", "/title.htm?x=1", "/TITLE.HTM/"):
        head, body = httpclient.split(httpclient.get(81, path))
        assert head == ("HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
                        f"Cache-control: no-cache\r\nContent-Length: {len(body)}"), path
        # A short page that says so and leads back to the start page.
        assert b"<title>Page Not Found</title>" in body and b"The page you asked for is not on this site." in body
        assert b'<a href="/" target="_top"' in body, body
    assert httpclient.split(httpclient.get(81, "/TITLE.HTM"))[0].startswith("HTTP/1.1 200 OK")


def test_posts_answer_message_pages(running):
    inst, _ = running
    before = read_file(inst.path("zymhttpsrv.conf"))
    head, body = httpclient.split(httpclient.post(81, "/GENCFG", "HTTPPORT=8081&SCANPCI=0"))
    assert head.startswith("HTTP/1.1 200 OK")
    assert b"<title>ZYMHTTP Response</title>" in body
    assert b"ZYMHTTP Response" in body
    assert b"You Did Not Confirm The Operation, Action Aborted" in body
    assert read_file(inst.path("zymhttpsrv.conf")) == before

    head, body = httpclient.split(httpclient.post(81, "/elsewhere", "a=1"))
    assert head.startswith("HTTP/1.1 200 OK") and head.endswith("Content-Length: 0") and body == b""


def test_a_head_request_is_never_answered(running):
    # It can never pass the complete test, so it is closed at once without an answer.
    with socket.create_connection(("127.0.0.1", 81), timeout=20) as sock:
        sock.sendall(b"HEAD / HTTP/1.1\r\n\r\n")
        assert sock.recv(100) == b""


def test_root_monitor_summary_and_silence(running):
    answer = monitor.ask(7890, bytes.fromhex("5E016101 00F4F5".replace(" ", "")))
    payload = bytes([0x09, 0x00, 0x00, 0x52, 0x00, 0xD3, 0x1E, 0, 0, 0, 0])
    assert answer == b"\x5e\x01\x61" + payload + bytes([sum(payload) & 0xFF])

    assert monitor.ask(7890, bytes.fromhex("5E01610100F4F6"), timeout=0.5) is None  # bad checksum
    assert monitor.ask(7890, monitor.frame([0xD0]), timeout=0.5) is None  # not a root command
    assert monitor.ask(7890, b"\x5e\x01\x61\xf4", timeout=0.5) is None  # too short
    # Larger than the root monitor's buffer: dropped, and the monitor keeps answering.
    big = monitor.frame([0xF4] + [0] * 2000)
    assert monitor.ask(7890, big, timeout=0.5) is None
    assert monitor.ask(7890, monitor.frame([0xF4])) == answer


def test_control_codes(running):
    _, manager = running
    assert manager.control(200) == 4
    assert manager.wait_for(lambda _, records: any("event 106 error" in r for r in records), 5)
    assert manager.control(4) == 4  # interrogate reports running


def test_stop_writes_event_108_and_reports_stopped(running):
    inst, manager = running
    assert manager.stop() == 0
    assert manager.status_texts()[-1] == "stopped"
    assert "stop pending" in manager.status_texts()
    assert manager.wait_for(lambda _, records: any("event 108 information" in r for r in records), 10)
    assert '"INFORMATIONAL" Server has stopped' in inst.errorlog()
    assert httpclient.port_closed(81)
