"""AllowedClients: hosts outside the list get nothing from the monitor ports, the SNMP relay
and the proxy ports, and every refusal is counted in the log. 127.0.0.2 stands for another
host: it is this host, but not the address the list names."""

import socket

import monitor
from conftest import wait_until
from test_controllers import start_with_simulator, stop_simulators

# SNMP v2c GET of sysName.0 with community "public".
SNMP_GET_SYS_NAME = bytes.fromhex(
    "302602010104067075626c6963a019020101020100020100300e300c06082b060102010105000500")


def datagram_from(source, port, payload):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((source, 0))
    sock.settimeout(10)
    sock.sendto(payload, ("127.0.0.1", port))
    return sock


def pending(sock):
    """A datagram already queued on the socket, or None."""
    sock.setblocking(False)
    try:
        return sock.recv(4096)
    except BlockingIOError:
        return None


def test_hosts_outside_the_list_are_refused_and_counted(installation):
    try:
        _, _, site_port = start_with_simulator(installation, extra="AllowedClients=127.0.0.1\n")
        assert "Clients admitted: 127.0.0.1/32" in installation.errorlog()
        for port, payload in ((7891, monitor.frame([0xD0])), (16100, SNMP_GET_SYS_NAME)):
            outsider = datagram_from("127.0.0.2", port, payload)
            line = f"Refused 1 datagram on port {port} from hosts not in AllowedClients"
            assert wait_until(lambda: line in installation.errorlog(), timeout=20), installation.errorlog()
            insider = datagram_from("127.0.0.1", port, payload)
            assert insider.recv(4096), f"the allowed host got no answer on port {port}"
            # Each port is served in order: an answer to the outsider would be queued by now.
            assert pending(outsider) is None, f"port {port} answered a refused host"
            outsider.close()
            insider.close()

        proxy_port = site_port + 1
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
            sock.bind(("127.0.0.2", 0))
            sock.settimeout(10)
            sock.connect(("127.0.0.1", proxy_port))
            sock.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
            try:
                answer = sock.recv(4096)
            except ConnectionResetError:
                answer = b""
            assert answer == b"", answer
        line = f"Refused 1 connection on port {proxy_port}"
        assert wait_until(lambda: line in installation.errorlog(), timeout=20), installation.errorlog()
    finally:
        stop_simulators(installation)
