"""Time to serve the configuration site's controller list (two controllers, each asked
for its system information and configuration per request); see site_bench.sh."""

import socket
import statistics
import sys
import time

from benchenv import running_service


def fetch(port, path):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(f"GET {path} HTTP/1.1\r\nHost: bench\r\n\r\n".encode())
        data = b""
        while chunk := sock.recv(65536):
            data += chunk
    return data


def measure(port, path, seconds):
    times = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        started = time.perf_counter()
        answer = fetch(port, path)
        times.append((time.perf_counter() - started) * 1000)
        assert answer.startswith(b"HTTP/1.1 200 OK"), answer[:80]
    times.sort()
    return len(times), statistics.median(times), times[int(len(times) * 0.99) - 1]


if __name__ == "__main__":
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    with running_service() as (port, _, _):
        rows = fetch(port, "/ctrllist.htm").count(b"F0F0FF")
        assert rows == 2, rows
        for path in ("/ctrllist.htm", "/GenCfg.htm", "/dtree.js"):
            count, median, p99 = measure(port, path, seconds)
            print(f"{path:15} requests={count:6}  median={median:7.3f} ms  p99={p99:7.3f} ms", flush=True)
