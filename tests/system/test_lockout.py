"""Clients that hold connections open, send slowly or send requests that can never be
answered: none of them keeps a fresh client of the site or of a proxy port out."""

import resource
import socket
import threading
import time

import pytest

import httpclient
from conftest import free_tcp_port, start_before_demo, write_config

IDLE = 1000
SLOW = 100


@pytest.fixture(scope="module", autouse=True)
def enough_descriptors():
    """The attack below holds a few thousand sockets at once."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 16384)), hard))
    yield
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


@pytest.fixture
def service(installation):
    """The service before the demo simulator; yields (site port, [proxy ports])."""
    port, simulator, _ = start_before_demo(installation, 40)
    yield port, [port + 1, port + 2]
    simulator.stop()


class Attack:
    """Idle connections that never send, and slowloris connections that send a byte of
    an endless head every half second, against one port."""

    def __init__(self, port):
        self.port = port
        self.sockets = []
        self.slow = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._drip, daemon=True)

    def open(self):
        for _ in range(IDLE):
            self.sockets.append(socket.create_connection(("127.0.0.1", self.port), timeout=30))
        for _ in range(SLOW):
            sock = socket.create_connection(("127.0.0.1", self.port), timeout=30)
            sock.sendall(b"GET / HTTP/1.1\r\n")
            self.slow.append(sock)
        self.thread.start()
        return self

    def _drip(self):
        while not self.stop.wait(0.5):
            for sock in self.slow:
                try:
                    sock.send(b"X")
                except OSError:
                    pass

    def close(self):
        self.stop.set()
        if self.thread.is_alive():
            self.thread.join()
        for sock in self.sockets + self.slow:
            sock.close()


def served(port, timeout=20.0):
    started = time.monotonic()
    head, _ = httpclient.split(httpclient.get(port, "/", timeout=timeout))
    return head.split("\r\n")[0], time.monotonic() - started


def test_fresh_clients_are_served_while_idle_and_slow_clients_hold_connections(service):
    site, proxies = service
    attacks = [Attack(port).open() for port in [site] + proxies]
    try:
        for port in [site] + proxies:
            status, took = served(port)
            assert status == "HTTP/1.1 200 OK", f"port {port}: waited for a page, got {status!r}"
            assert took < 10, f"port {port}: the page took {took:.1f} s behind the held connections"
            print(f"port {port}: {IDLE} idle and {SLOW} slow connections held, fresh client served in "
                  f"{took * 1000:.0f} ms")
    finally:
        for attack in attacks:
            attack.close()


def test_request_head_has_a_total_deadline(installation):
    port = free_tcp_port()
    write_config(installation.program_dir, f"[GENERAL]\nHTTPPort={port}\n")
    installation.start({"ZYM_IDLE_TIMEOUT_SECONDS": "3"})
    with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
        sock.sendall(b"GET / HTTP/1.1\r\n")
        started = time.monotonic()
        closed = False
        # A byte every 0.2 s would renew a per-read timer for ever; the head's deadline
        # counts from the connection.
        while time.monotonic() - started < 20:
            try:
                sock.sendall(b"X")
            except OSError:
                closed = True
                break
            sock.settimeout(0.2)
            try:
                if sock.recv(100) == b"":
                    closed = True
                    break
            except socket.timeout:
                pass
            except OSError:
                closed = True
                break
        took = time.monotonic() - started
        assert closed, "a client sending its head byte by byte was never cut off"
        assert 2 <= took < 10, f"the slow head was cut off after {took:.1f} s, not at its 3 s deadline"


NEVER_COMPLETE = [
    ("unknown method", b"OPTIONS / HTTP/1.1\r\nHost: x\r\n\r\n"),
    ("binary", b"\x16\x03\x01\x00\xa5"),
    ("HTTP/0.9", b"GET /\r\n"),
    ("bare line feeds", b"GET / HTTP/1.1\nHost: x\n\n"),
]


@pytest.mark.parametrize("name,request_bytes", NEVER_COMPLETE, ids=[n for n, _ in NEVER_COMPLETE])
def test_requests_that_can_never_complete_are_closed_at_once(installation, name, request_bytes):
    port = free_tcp_port()
    write_config(installation.program_dir, f"[GENERAL]\nHTTPPort={port}\n")
    installation.start({"ZYM_IDLE_TIMEOUT_SECONDS": "60"})
    started = time.monotonic()
    answer = httpclient.exchange(port, request_bytes, timeout=30)
    took = time.monotonic() - started
    assert answer == b"", f"{name}: expected a close without an answer, got {answer[:80]!r}"
    assert took < 5, f"{name}: the connection was held {took:.1f} s"
    assert served(port)[0] == "HTTP/1.1 200 OK"
