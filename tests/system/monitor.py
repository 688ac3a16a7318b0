"""The tray manager's UDP monitor datagrams."""

import socket


def frame(payload):
    body = bytes([len(payload) & 0xFF, len(payload) >> 8]) + bytes(payload)
    return b"\x5e\x01\x61" + body + bytes([sum(body) & 0xFF])


def ask(port, datagram, timeout=2.0, host="127.0.0.1"):
    """Sends one datagram; returns the answer or None when none came in time."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(timeout)
        sock.sendto(datagram, (host, port))
        try:
            return sock.recv(4096)
        except socket.timeout:
            return None
