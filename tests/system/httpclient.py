"""Raw HTTP exchanges with the configuration port: the tests need exact bytes."""

import socket
import time


def exchange(port, request, host="127.0.0.1", timeout=10.0):
    """Sends raw request bytes, returns everything the server sent until it closed."""
    with socket.create_connection((host, port), timeout=timeout) as sock:
        sock.sendall(request)
        chunks = []
        while True:
            try:
                data = sock.recv(65536)
            except socket.timeout:
                break
            if not data:
                break
            chunks.append(data)
        return b"".join(chunks)


def get(port, path, **kwargs):
    return exchange(port, f"GET {path} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode(), **kwargs)


def post(port, path, body, **kwargs):
    body = body.encode() if isinstance(body, str) else body
    head = (f"POST {path} HTTP/1.1\r\nHost: localhost\r\n"
            f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(body)}\r\n\r\n")
    return exchange(port, head.encode() + body, **kwargs)


def unread_bytes(sock):
    """Bytes sent on sock that the server has not read yet: the receive queue of the
    server's end of this loopback connection (None while the kernel lists no such end)."""
    client_port = sock.getsockname()[1]
    server_port = sock.getpeername()[1]
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            local, remote = fields[1], fields[2]
            if int(local.split(":")[1], 16) == server_port and int(remote.split(":")[1], 16) == client_port:
                return int(fields[4].split(":")[1], 16)
    return None


def wait_until_read(sock, timeout=10.0):
    """Waits until the server has read everything sent on sock so far."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if unread_bytes(sock) == 0:
            return True
        time.sleep(0.01)
    raise AssertionError(f"the server did not read the request within {timeout} s "
                         f"({unread_bytes(sock)} bytes still queued)")


def split(response):
    head, _, body = response.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


def wait_for_port(port, timeout=15.0, host="127.0.0.1"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection((host, port), timeout=1):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def port_closed(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=1):
            return False
    except OSError:
        return True
