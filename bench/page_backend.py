"""A stand-in for a controller's firmware behind nginx: serves one page, one request at a
time, each reply ready a fixed time after the request's last byte, over kept-alive
connections. Used by all.py.

Usage: page_backend.py LISTENING_FD MILLISECONDS BODY_FILE"""

import selectors
import socket
import sys
import time


def wait_until(deadline):
    """Sleeps until the monotonic clock passes deadline (a sleep may end early)."""
    while (left := deadline - time.monotonic()) > 0:
        time.sleep(left)


def serve(listener, milliseconds, body):
    head = (f"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {len(body)}\r\n"
            "Cache-Control: no-cache\r\n").encode()
    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ)
    pending = {}  # connection -> bytes of a request not yet whole

    def drop(connection):
        selector.unregister(connection)
        del pending[connection]
        connection.close()

    def answer(connection):
        """Answers the whole requests received; False once the connection is to be dropped."""
        data = connection.recv(65536)
        if not data:
            return False
        pending[connection] += data
        # Requests are answered in turn, each after its own firmware time: the firmware
        # works on one request at a time, and the others wait.
        while b"\r\n\r\n" in pending[connection]:
            request, pending[connection] = pending[connection].split(b"\r\n\r\n", 1)
            wait_until(time.monotonic() + milliseconds / 1000)
            close = b"connection: close" in request.lower()
            connection.sendall(head + (b"Connection: close\r\n\r\n" if close else b"\r\n") + body)
            if close:
                return False
        return True

    while True:
        for key, _ in selector.select():
            if key.fileobj is listener:
                connection, _ = listener.accept()
                connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                selector.register(connection, selectors.EVENT_READ)
                pending[connection] = b""
                continue
            try:
                keep = answer(key.fileobj)
            except OSError:
                keep = False  # nginx drops an upstream connection whose client went away
            if not keep:
                drop(key.fileobj)


if __name__ == "__main__":
    with open(sys.argv[3], "rb") as page:
        page_body = page.read()
    serve(socket.socket(fileno=int(sys.argv[1])), float(sys.argv[2]), page_body)
