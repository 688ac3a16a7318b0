"""The configuration port against clients that misbehave."""

import socket
import time

import httpclient
from conftest import free_tcp_port, write_config


def test_headers_from_configuration_and_bad_requests(installation):
    port = free_tcp_port()
    write_config(installation.program_dir,
                 f"[GENERAL]\nHTTPPort={port}\n[HTTPHEADERS]\nX-Frame-Options=DENY\nX-Test = a b\n")
    installation.start({"ZYM_IDLE_TIMEOUT_SECONDS": "2"})
    head, _ = httpclient.split(httpclient.get(port, "/"))
    assert head.endswith("\r\nX-Frame-Options: DENY\r\nX-Test: a b")
    assert "X-Frame-Options" not in httpclient.split(httpclient.get(port, "/none"))[0]

    # A POST is held until its announced body has arrived.
    with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
        sock.sendall(b"POST /x HTTP/1.1\r\nContent-Length: 40\r\n\r\n" + b"a" * 39)
        sock.settimeout(0.5)
        try:
            early = sock.recv(100)
        except socket.timeout:
            early = None
        assert early is None
        sock.sendall(b"a")
        sock.settimeout(5)
        assert sock.recv(100).startswith(b"HTTP/1.1 200 OK")

    bad = [b"\x00\xff" * 100 + b"\r\n\r\n", b"GET " + b"/" * 5000 + b" HTTP/1.1\r\n\r\n",
           b"POST /GENCFG HTTP/1.1\r\nContent-Length: -5\r\n\r\n", b"GET /%%%%\r\n\r\n"]
    for request in bad:
        httpclient.exchange(port, request, timeout=5)
    # More than the request buffer without completing: closed without an answer.
    assert httpclient.exchange(port, b"GET /" + b"a" * 60000, timeout=10) == b""
    assert httpclient.split(httpclient.get(port, "/"))[0].startswith("HTTP/1.1 200 OK")


def test_idle_connection_is_closed(installation):
    port = free_tcp_port()
    write_config(installation.program_dir, f"[GENERAL]\nHTTPPort={port}\n")
    installation.start({"ZYM_IDLE_TIMEOUT_SECONDS": "3"})
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(b"GET / HTT")
        started = time.monotonic()
        assert sock.recv(100) == b""
        assert 2 <= time.monotonic() - started < 8
    assert httpclient.split(httpclient.get(port, "/"))[0].startswith("HTTP/1.1 200 OK")
