"""Free ports for a service under test: runs of ports below the kernel's ephemeral range."""

import random
import socket


def bindable(port):
    """True when nothing holds the port, for TCP or UDP, on any address."""
    for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
        with socket.socket(socket.AF_INET, kind) as sock:
            try:
                sock.bind(("0.0.0.0", port))
            except OSError:
                return False
    return True


def free_port_run(span):
    """A free port whose next span - 1 ports are free as well, below the kernel's ephemeral
    range: the service also listens on HTTPPort + n + 1 and SNMPPort + n, and a client
    connection that happened to hold one of those would keep the service retrying its bind
    for a minute."""
    for _ in range(500):
        port = random.randrange(20000, 32000)
        if all(bindable(p) for p in range(port, port + span)):
            return port
    raise RuntimeError("no free run of ports")
