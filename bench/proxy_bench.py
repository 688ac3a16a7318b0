"""Runs the simulator and the service, then wrk against the proxy; see proxy_bench.sh."""

import os
import re
import socket
import subprocess
import sys
import time

from benchenv import ROOT, running_service


def wrk(url, connections, seconds):
    threads = 1  # one wrk thread leaves the second core to the service and the simulator
    out = subprocess.run(["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "--latency", url],
                         capture_output=True, text=True).stdout
    rate = re.search(r"Requests/sec:\s+([\d.]+)", out)
    p50 = re.search(r"50%\s+([\d.]+\w+)", out)
    p99 = re.search(r"99%\s+([\d.]+\w+)", out)
    return (rate.group(1) if rate else "?", p50.group(1) if p50 else "?", p99.group(1) if p99 else "?")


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


def control(env, *args):
    subprocess.run([os.path.join(ROOT, "build", "zymsim", "zymsim"), "--control", *args], env=env, check=True,
                   capture_output=True)


def print_direct(env, seconds, label, only="tunnel"):
    """The same page and SNMP get straight through the tunnels (controller_bench)."""
    direct = subprocess.run([os.path.join(ROOT, "build", "bench", "controller_bench"), "0", str(seconds),
                             "tunnels"], env=env, capture_output=True, text=True).stdout
    print("".join(label + line + "\n" for line in direct.splitlines() if only in line), end="", flush=True)


def run(https, seconds):
    with running_service(https) as (port, snmp_port, manager):
        scheme = "https" if https else "http"
        url = f"{scheme}://127.0.0.1:{port + 1}/4k.htm"
        for connections in (1, 8, 64):
            rate, p50, p99 = wrk(url, connections, seconds)
            print(f"proxy {scheme:5} connections={connections:2}  requests/s={rate:>9}  p50={p50:>9}  p99={p99:>9}",
                  flush=True)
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
            rate, p50, p99 = wrk(url, 8, seconds)
            print(f"1 ms firmware time: proxy http connections= 8  requests/s={rate:>9}  p50={p50:>9}  p99={p99:>9}",
                  flush=True)
            print_direct(manager.env, seconds, "1 ms firmware time: ", "page")
            control(manager.env, "fault", "0", "clear")


if __name__ == "__main__":
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    run(False, seconds)
    run(True, seconds)
