"""What a scrape of /metrics costs: latency (p50, p99) and size with 2 and 16 simulated
controllers, idle and while wrk loads the first controller's proxy; see scrape_bench.sh."""

import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

from benchenv import SIMULATOR, running_service, wait_for, wrk

# The built-in demo's first controller (two RAID sets, three volumes, four drives, a
# controller and an enclosure full of sensors), repeated on ports 0 .. count - 1.
def fleet_profile(count, directory):
    demo = subprocess.run([SIMULATOR, "--print-demo"], check=True, capture_output=True, text=True).stdout
    first = demo[demo.index("[controller0]"):demo.index("[controller1]")]
    first = "\n".join(line for line in first.splitlines() if not line.startswith(";"))
    sections = []
    for port in range(count):
        section = first.replace("[controller0]", f"[controller{port}]").replace("port = 0", f"port = {port}")
        section = section.replace("serial = Z1880A0001", f"serial = Z1880A{port:04d}")
        section = section.replace("mac = 00-1B-4D-12-34-56", f"mac = 00-1B-4D-12-35-{port:02X}")
        sections.append(section)
    path = os.path.join(directory, f"fleet{count}.conf")
    with open(path, "w") as handle:
        handle.write("\n".join(sections))
    return path


def scrape(port):
    """(seconds, body bytes) of one GET /metrics on a connection of its own."""
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(b"GET /metrics HTTP/1.1\r\nHost: bench\r\n\r\n")
        chunks = []
        while data := sock.recv(65536):
            chunks.append(data)
    elapsed = time.perf_counter() - started
    head, _, body = b"".join(chunks).partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200 "), head[:100]
    return elapsed, len(body)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def scrapes(port, seconds):
    times, size = [], 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        elapsed, size = scrape(port)
        times.append(elapsed * 1000)
    return times, size


def measure(count, seconds, directory):
    profile = None if count == 2 else fleet_profile(count, directory)
    with running_service(extra_settings="EventPollingInterval=1\n", profile=profile, port_span=count + 4) as (
            port, _, _):
        # Every controller's first snapshot is in before anything is timed.
        wait_for(lambda: scrape(port)[0] >= 0 and
                 scrape_text(port).count("zym_controller_snapshot_age_seconds{") == count,
                 60, f"a snapshot of all {count} controllers")
        idle, size = scrapes(port, seconds)
        load = {}
        before = proxied_requests(port)
        loader = threading.Thread(
            target=lambda: load.setdefault("run", wrk(f"http://127.0.0.1:{port + 1}/4k.htm", 8, seconds + 2)))
        loader.start()
        wait_for(lambda: proxied_requests(port) >= before + 100, 30, "wrk's first 100 requests through the proxy")
        loaded, _ = scrapes(port, seconds)
        loader.join()
        return idle, loaded, size, load["run"]


def proxied_requests(port):
    """The proxy requests the service has answered, as its own metrics count them."""
    return sum(float(line.split()[-1]) for line in scrape_text(port).splitlines()
               if line.startswith("zym_proxy_request_duration_seconds_count"))


def scrape_text(port):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(b"GET /metrics HTTP/1.1\r\nHost: bench\r\n\r\n")
        chunks = []
        while data := sock.recv(65536):
            chunks.append(data)
    return b"".join(chunks).decode("utf-8", "replace")


if __name__ == "__main__":
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    print("| controllers | body bytes | idle: scrapes, p50 / p99 ms | proxy under load: scrapes, p50 / p99 ms "
          "| proxy requests/s meanwhile |")
    print("|---|---|---|---|---|")
    with tempfile.TemporaryDirectory(prefix="zym-scrape-") as directory:
        for count in (2, 16):
            idle, loaded, size, run = measure(count, seconds, directory)
            print(f"| {count} | {size:,} | {len(idle)}, {percentile(idle, 0.5):.2f} / {percentile(idle, 0.99):.2f} "
                  f"| {len(loaded)}, {percentile(loaded, 0.5):.2f} / {percentile(loaded, 0.99):.2f} "
                  f"| {run.requests_per_second:,.0f} |", flush=True)
