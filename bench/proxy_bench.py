"""Runs the simulator and the service, then wrk against the proxy; see proxy_bench.sh."""

import socket
import sys
import time

from benchenv import control, controller_bench, running_service, wrk


# SNMPv1 GetRequest for sysName.0, community "public" (the same bytes controller_bench sends).
SNMP_GET = bytes.fromhex("302602010004067075626c6963a019020101020100020100300e300c06082b060102010105000500")


def snmp_round_trips(port, seconds):
    """Sequential GET round trips per second through the relay."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(1)
        count, deadline = 0, time.monotonic() + seconds
        started = time.monotonic()
        while time.monotonic() < deadline:
            sock.sendto(SNMP_GET, ("127.0.0.1", port))
            try:
                sock.recv(2048)
                count += 1
            except socket.timeout:
                pass
        return count / (time.monotonic() - started)


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def print_direct(env, seconds, label, mode="tunnels"):
    """The same page (and SNMP get) straight through the tunnels (controller_bench)."""
    for line in controller_bench(env, "0", seconds, mode):
        print(label + line.text, flush=True)


def print_proxy(label, scheme, connections, run):
    print(f"{label}proxy {scheme:5} connections={connections:2}  requests/s={run.requests_per_second:9.2f}  "
          f"p50={run.p50_text:>9}  p99={run.p99_text:>9}", flush=True)


def run(https, seconds):
    with running_service(https) as (port, snmp_port, manager):
        scheme = "https" if https else "http"
        url = f"{scheme}://127.0.0.1:{port + 1}/4k.htm"
        for connections in (1, 8, 64):
            print_proxy("", scheme, connections, wrk(url, connections, seconds))
        if not https:
            slow = []
            for _ in range(64):
                sock = socket.create_connection(("127.0.0.1", port + 1))
                sock.sendall(b"GET /4k.htm HTTP/1.1\r\n")  # never completed
                slow.append(sock)
            time.sleep(2)
            print(f"peak RSS of the service with 64 slow connections: "
                  f"{peak_rss_kib(manager.process.pid) / 1024:.1f} MiB", flush=True)
            for sock in slow:
                sock.close()
            print(f"SNMP get through the relay: {snmp_round_trips(snmp_port, seconds):.1f} round trips/s", flush=True)
            print_direct(manager.env, seconds, "")
            # A controller's firmware takes time to build a page; the simulator answers at
            # once unless told otherwise. The same comparison with 1 ms of firmware time:
            control(manager.env, "fault", "0", "slow", "1")
            print_proxy("1 ms firmware time: ", "http", 8, wrk(url, 8, seconds))
            print_direct(manager.env, seconds, "1 ms firmware time: ", "page")
            control(manager.env, "fault", "0", "clear")


if __name__ == "__main__":
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    run(False, seconds)
    run(True, seconds)
