"""The per-controller HTTP proxy: the firmware's web manager through HTTPPort + n + 1."""

import base64
import socket
import subprocess

import pytest

import httpclient
from conftest import free_tcp_port, start_before_demo, write_config
from browser import distinct_colours, screenshot
from simulator import Simulator


@pytest.fixture
def proxied(installation):
    """The service in front of the demo simulator; yields (ports of controllers 0 and 1, simulator, manager)."""
    port, simulator, manager = start_before_demo(installation, 5)
    yield (port + 1, port + 2), simulator, manager
    simulator.stop()


def curl(*args, binary=True):
    result = subprocess.run(["curl", "-s", "--max-time", "30", *args], capture_output=True, timeout=60)
    return result.stdout if binary else result.stdout.decode("latin-1")


def firmware_body(simulator, path):
    answer = simulator.control("page", 0, path).strip()
    return base64.b64decode(answer.split()[-1])


def post_file(tmp_path, text):
    """curl takes a large body from a file: an argument that long is refused."""
    path = tmp_path / "body"
    path.write_text(text)
    return "@" + str(path)


def test_pages_reach_the_browser_unchanged(proxied, tmp_path):
    (first, second), simulator, _ = proxied
    head, body = httpclient.split(httpclient.get(first, "/"))
    assert head.startswith("HTTP/1.1 200 OK")
    assert b"Z1880A0001" in body
    assert b"Z1210B0042" in httpclient.split(httpclient.get(second, "/"))[1]

    # A page larger than 64 KiB comes through whole.
    large = curl(f"http://127.0.0.1:{first}/large.htm")
    assert len(large) > 65536
    assert large == firmware_body(simulator, "/large.htm")
    logo = curl(f"http://127.0.0.1:{first}/logo.png")
    assert logo.startswith(b"\x89PNG\r\n\x1a\n")

    # A 200 KiB POST reaches the firmware whole.
    blob = "x" * (200 * 1024)
    body = post_file(tmp_path, f"sysname=posted-name&blob={blob}")
    answer = curl("--data-binary", body, f"http://127.0.0.1:{first}/settings.htm", binary=False)
    assert "Settings saved" in answer
    assert f"Received {len(blob)} bytes" in answer
    assert "posted-name" in curl(f"http://127.0.0.1:{first}/", binary=False)


def check_request_edges(port, simulator, sim_port):
    """The request-complete test at the proxy's door, then the controller behind it (the
    service must run with ZYM_IDLE_TIMEOUT_SECONDS short)."""
    # The final CR LF CR LF split over two reads.
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r")
        httpclient.wait_until_read(sock)
        sock.sendall(b"\n")
        assert sock.recv(64).startswith(b"HTTP/1.1 200 OK")

    # A body announced as 10 bytes arriving as 4 and then 6.
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(b"POST /settings.htm HTTP/1.1\r\nContent-Length: 10\r\n\r\nsysn")
        sock.settimeout(0.5)
        with pytest.raises(socket.timeout):
            sock.recv(64)
        sock.settimeout(10)
        sock.sendall(b"ame=a")
        sock.sendall(b"b")
        assert sock.recv(64).startswith(b"HTTP/1.1 200 OK")

    # HEAD is never complete: no answer, and the idle time closes the connection.
    with socket.create_connection(("127.0.0.1", port), timeout=15) as sock:
        sock.sendall(b"HEAD / HTTP/1.1\r\n\r\n")
        assert sock.recv(64) == b""

    # Two requests back to back: while the first is with the (slow) controller the second
    # one's bytes arrive, so no answer is sent.
    simulator.control("fault", sim_port, "slow", 500)
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
            sock.sendall(b"GET / HTTP/1.1\r\n\r\n")
            httpclient.wait_until_read(sock)
            sock.sendall(b"GET / HTTP/1.1\r\n\r\n")
            assert sock.recv(64) == b""
    finally:
        simulator.control("fault", sim_port, "clear")

    # The proxy still serves after all that.
    assert httpclient.split(httpclient.get(port, "/"))[0].startswith("HTTP/1.1 200 OK")


def test_request_edges(proxied):
    (first, _), simulator, _ = proxied
    check_request_edges(first, simulator, 0)


def test_controller_that_does_not_answer_gets_a_gateway_error(proxied):
    (first, _), simulator, _ = proxied
    simulator.control("fault", 0, "garbage")
    head, _ = httpclient.split(httpclient.get(first, "/", timeout=70))
    assert head.startswith("HTTP/1.1 502 Bad Gateway")
    simulator.control("fault", 0, "clear")
    assert httpclient.split(httpclient.get(first, "/"))[0].startswith("HTTP/1.1 200 OK")


@pytest.mark.browser
def test_browser_renders_both_web_managers(proxied, tmp_path):
    (first, second), _, _ = proxied
    for port in (first, second):
        shot = str(tmp_path / f"manager-{port}.png")
        assert screenshot(f"http://127.0.0.1:{port}/", shot), "no screenshot"
        # A blank page has one or two colours; the status page has text, tables and a logo.
        assert distinct_colours(shot) >= 8


def test_https_proxy(installation, tmp_path):
    port = free_tcp_port()
    write_config(installation.program_dir, f"[GENERAL]\nHTTPPort={port}\nHTTPS=YES\nSNMPPort={free_tcp_port()}\n")
    manager = installation.manager()
    simulator = Simulator(manager.env).start((0, 1))
    try:
        manager.start()
        assert manager.wait_for_status("running", 60)
        assert httpclient.wait_for_port(port + 1)
        large = curl("-k", f"https://127.0.0.1:{port + 1}/large.htm")
        assert large == firmware_body(simulator, "/large.htm")
        blob = "y" * (200 * 1024)
        body = post_file(tmp_path, f"blob={blob}")
        answer = curl("-k", "--data-binary", body, f"https://127.0.0.1:{port + 1}/settings.htm", binary=False)
        assert f"Received {len(blob)} bytes" in answer
    finally:
        simulator.stop()
