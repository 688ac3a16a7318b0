"""One run of everything compared side by side: the 4 KiB page through the service's proxy,
straight through the tunnel, and through nginx in front of a stand-in firmware, at several
firmware times and connection counts; events to mail and trap; small transactions on a
serial line against its line rate. Prints the tables and writes them into README.md between
the markers; see all.sh."""

import asyncio
import contextlib
import dataclasses
import datetime
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

import event_bench
from benchenv import (ROOT, BenchLine, WrkRun, control, controller_bench, free_port, running_service,
                      running_simulator, wait_for, wrk)

FIRMWARE_MS = (0, 1, 5)
CONNECTIONS = (1, 8, 64)
PAGE = "/4k.htm"
PAGE_BYTES = 4096
BURST_CLIENTS = 500

# The system-information command on a serial line: the request is a frame around the
# command code alone, the reply a frame around the 256-byte record. A frame adds the
# 3-byte signature, the 2-byte length and the checksum byte.
FRAME_OVERHEAD = 6
SYSINFO_REQUEST_BYTES = FRAME_OVERHEAD + 1
SYSINFO_REPLY_BYTES = FRAME_OVERHEAD + 256
SERIAL_BAUD = 115200
BITS_PER_BYTE = 10  # 8N1: start bit, eight data bits, stop bit
SERIAL_LINE = "serial:2"
SERIAL_PROFILE = os.path.join(ROOT, "zymsim", "profiles", "attachments.conf")

README = os.path.join(ROOT, "bench", "README.md")
BEGIN_MARK = "<!-- bench/all.sh: figures begin -->"
END_MARK = "<!-- bench/all.sh: figures end -->"

NGINX_CONF = """\
worker_processes 1;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    client_body_temp_path {dir}/client-body;
    proxy_temp_path {dir}/proxy;
    fastcgi_temp_path {dir}/fastcgi;
    uwsgi_temp_path {dir}/uwsgi;
    scgi_temp_path {dir}/scgi;
    upstream firmware {{
        server 127.0.0.1:{backend};
        keepalive 64;
    }}
    server {{
        listen 127.0.0.1:{port};
        location / {{
            proxy_pass http://firmware;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
        }}
    }}
}}
"""


def stop(process):
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


@contextlib.contextmanager
def nginx_in_front(milliseconds, body_path):
    """nginx on a free port proxying to page_backend.py with the given firmware time;
    yields the page's URL and a function that says whether both still run."""
    directory = tempfile.mkdtemp(prefix="zym-bench-nginx-")
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(128)
        backend_port = listener.getsockname()[1]
        # The backend inherits a socket that listens already: nginx's first request cannot
        # come before the backend is there.
        backend = subprocess.Popen([sys.executable, os.path.join(ROOT, "bench", "page_backend.py"),
                                    str(listener.fileno()), str(milliseconds), body_path],
                                   pass_fds=[listener.fileno()])
    port = free_port()
    with open(os.path.join(directory, "nginx.conf"), "w") as conf:
        conf.write(NGINX_CONF.format(dir=directory, backend=backend_port, port=port))
    with open(os.path.join(directory, "nginx.log"), "wb") as log:
        nginx = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-p", directory, "-c",
                                  os.path.join(directory, "nginx.conf"), "-g",
                                  f"daemon off; pid {directory}/nginx.pid; error_log stderr;"],
                                 stdout=subprocess.DEVNULL, stderr=log)
    try:
        def listening():
            if nginx.poll() is not None:
                with open(os.path.join(directory, "nginx.log"), errors="replace") as log:
                    raise RuntimeError(f"nginx exited with {nginx.returncode}: {log.read()}")
            with socket.socket() as probe:
                return probe.connect_ex(("127.0.0.1", port)) == 0

        wait_for(listening, 30, f"nginx to listen on port {port}")
        yield f"http://127.0.0.1:{port}{PAGE}", lambda: nginx.poll() is None and backend.poll() is None
    finally:
        stop(nginx)
        stop(backend)
        shutil.rmtree(directory, ignore_errors=True)


# --- the page -------------------------------------------------------------------------------


@dataclasses.dataclass
class PageCell:
    firmware_ms: int
    connections: int
    ours: WrkRun
    direct: BenchLine
    nginx: WrkRun


@dataclasses.dataclass
class Burst:
    clients: int
    answered: int
    slowest_connect_ms: float
    slowest_answer_ms: float


def burst(port, clients=BURST_CLIENTS):
    """clients connections opened at once, each asking for the page: how many were answered
    in full, and the slowest connect and answer (a connect that met a full listen queue
    waits for the SYN to be sent again, a second or more)."""
    async def one():
        started = time.monotonic()
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        connected = time.monotonic()
        writer.write(f"GET {PAGE} HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n".encode())
        reply = await reader.read()
        writer.close()
        answered = reply.startswith(b"HTTP/1.1 200") and len(reply) > PAGE_BYTES
        return answered, (connected - started) * 1000, (time.monotonic() - started) * 1000

    async def everyone():
        return await asyncio.gather(*(one() for _ in range(clients)), return_exceptions=True)

    results = asyncio.run(everyone())
    fine = [r for r in results if not isinstance(r, BaseException)]
    return Burst(clients, sum(1 for r in fine if r[0]), max((r[1] for r in fine), default=float("nan")),
                 max((r[2] for r in fine), default=float("nan")))


def measure_pages(seconds):
    cells = []
    with running_service() as (port, _, manager):
        url = f"http://127.0.0.1:{port + 1}{PAGE}"
        with urllib.request.urlopen(url, timeout=30) as reply:
            body = reply.read()
        assert len(body) == PAGE_BYTES, f"{PAGE} through the proxy has {len(body)} bytes"
        with tempfile.NamedTemporaryFile(prefix="zym-bench-page-") as body_file:
            body_file.write(body)
            body_file.flush()
            for milliseconds in FIRMWARE_MS:
                control(manager.env, "fault", 0, "slow", milliseconds)
                direct = {line.threads: line for line in controller_bench(manager.env, "0", seconds, "page")}
                with nginx_in_front(milliseconds, body_file.name) as (nginx_url, nginx_running):
                    for connections in CONNECTIONS:
                        ours = wrk(url, connections, seconds)
                        theirs = wrk(nginx_url, connections, seconds)
                        # A cell measured after a peer went would count failures, not pages.
                        if manager.simulator.poll() is not None or not nginx_running():
                            raise RuntimeError(f"the simulator, nginx or its backend exited while firmware "
                                               f"{milliseconds} ms, {connections} connections ran")
                        cells.append(PageCell(milliseconds, connections, ours, direct[connections], theirs))
                        print(f"firmware {milliseconds} ms, {connections:2} connections: ours "
                              f"{ours.requests_per_second:8.1f}/s, direct {direct[connections].per_second:8.1f}/s, "
                              f"nginx {theirs.requests_per_second:8.1f}/s", flush=True)
            control(manager.env, "fault", 0, "clear")
        bursts = []
        for milliseconds in (0, 1):
            control(manager.env, "fault", 0, "slow", milliseconds)
            bursts.append((milliseconds, burst(port + 1)))
            print(f"burst of {bursts[-1][1].clients} clients, firmware {milliseconds} ms: {bursts[-1][1]}", flush=True)
        control(manager.env, "fault", 0, "clear")
    return cells, bursts


# --- the serial line ------------------------------------------------------------------------


def measure_serial(seconds):
    directory = tempfile.mkdtemp(prefix="zym-bench-serial-")
    env = dict(os.environ, ZYM_DEVICE_ROOT=os.path.join(directory, "devices"), ZYM_IPC_DIR=os.path.join(directory, "ipc"))
    os.makedirs(env["ZYM_DEVICE_ROOT"])
    try:
        with running_simulator(env, os.path.join(directory, "zymsim.log"), SERIAL_PROFILE):
            return controller_bench(env, SERIAL_LINE, seconds, "sysinfo")
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def serial_line_limit():
    """Transactions per second the line's rate allows when nothing waits between bytes."""
    return SERIAL_BAUD / ((SYSINFO_REQUEST_BYTES + SYSINFO_REPLY_BYTES) * BITS_PER_BYTE)


# --- the tables -----------------------------------------------------------------------------


def number(value, digits=0):
    return f"{value:,.{digits}f}"


def latency(milliseconds):
    return f"{milliseconds:.3g}" if milliseconds < 100 else number(milliseconds)


def ratio(part, whole):
    return f"{part / whole:.2f}" if whole else "–"


def page_table(cells):
    rows = [
        "| firmware time | connections | ours /s | ours p50 / p99 ms | ours errors | direct /s "
        "| direct p50 / p99 ms | direct failures | nginx /s | nginx p50 / p99 ms | nginx errors | limit /s "
        "| ours/limit | nginx/limit | ours/direct |",
        "|" + "---|" * 15,
    ]
    for cell in cells:
        limit = 1000 / cell.firmware_ms if cell.firmware_ms else 0
        ours, direct, nginx = cell.ours, cell.direct, cell.nginx
        rows.append(
            f"| {cell.firmware_ms} ms | {cell.connections} | {number(ours.requests_per_second)} "
            f"| {latency(ours.p50_ms)} / {latency(ours.p99_ms)} | {ours.errors_text()} "
            f"| {number(direct.per_second)} | {latency(direct.median_ms)} / {latency(direct.p99_ms)} "
            f"| {direct.failures} | {number(nginx.requests_per_second)} "
            f"| {latency(nginx.p50_ms)} / {latency(nginx.p99_ms)} | {nginx.errors_text()} "
            f"| {number(limit) if limit else '–'} | {ratio(ours.requests_per_second, limit)} "
            f"| {ratio(nginx.requests_per_second, limit)} | {ratio(ours.requests_per_second, direct.per_second)} |")
    return rows


def event_table(results):
    rows = ["| from → to | median ms | min ms | max ms |", "|---|---|---|---|"]
    for name, times in event_bench.spans(results):
        rows.append(f"| {name.replace(' to ', ' → ', 1)} | {number(statistics.median(times))} "
                    f"| {number(min(times))} | {number(max(times))} |")
    return rows


def serial_table(lines):
    limit = serial_line_limit()
    rows = ["| system information (0x23) | transactions/s | median ms | p99 ms | failures | line rate allows /s "
            "| measured/allowed |", "|---|---|---|---|---|---|---|"]
    for line in lines:
        rows.append(f"| {line.threads} thread{'s' if line.threads > 1 else ''} | {number(line.per_second, 1)} "
                    f"| {latency(line.median_ms)} | {latency(line.p99_ms)} | {line.failures} | {number(limit, 1)} "
                    f"| {ratio(line.per_second, limit)} |")
    return rows


def burst_table(bursts):
    rows = ["| firmware time | clients at once | answered | slowest connect ms | slowest answer ms |",
            "|---|---|---|---|---|"]
    for milliseconds, result in bursts:
        rows.append(f"| {milliseconds} ms | {result.clients} | {result.answered} | "
                    f"{latency(result.slowest_connect_ms)} | {latency(result.slowest_answer_ms)} |")
    return rows


def report(seconds, rounds, cells, bursts, events, serial):
    transaction_bytes = SYSINFO_REQUEST_BYTES + SYSINFO_REPLY_BYTES
    return "\n".join([
        f"Last run ({datetime.date.today().isoformat()}, {os.cpu_count()}-core machine, release build, "
        f"`bench/all.sh {seconds}`):",
        "",
        f"4 KiB page (`{PAGE}`), one request per connection, {seconds} s per cell. Errors as wrk counts "
        "them: connect (refused or failed) / read / write / timeout (no reply within 2 s) / non-2xx replies.",
        "",
        *page_table(cells),
        "",
        f"{BURST_CLIENTS} clients connecting at once, each asking for the page over its own connection:",
        "",
        *burst_table(bursts),
        "",
        f"Events to alerts ({rounds} rounds; the service's event line is its system log record for the event):",
        "",
        *event_table(events),
        "",
        f"Serial line at {number(SERIAL_BAUD)} baud 8N1 ({SERIAL_LINE}): a system-information transaction "
        f"is {SYSINFO_REQUEST_BYTES} request bytes and {SYSINFO_REPLY_BYTES} reply bytes, "
        f"{transaction_bytes} × {BITS_PER_BYTE} bits = {transaction_bytes * BITS_PER_BYTE * 1000 / SERIAL_BAUD:.1f} ms "
        "on the wire.",
        "",
        *serial_table(serial),
    ])


def write_into_readme(text):
    with open(README) as readme:
        content = readme.read()
    begin, end = content.find(BEGIN_MARK), content.find(END_MARK)
    if begin < 0 or end < begin:
        raise RuntimeError(f"{README} lacks the markers {BEGIN_MARK} and {END_MARK}")
    content = content[:begin + len(BEGIN_MARK)] + "\n" + text + "\n" + content[end:]
    with open(README, "w") as readme:
        readme.write(content)


def main(seconds):
    rounds = 3 * seconds
    cells, bursts = measure_pages(seconds)
    print(f"events: {rounds} rounds", flush=True)
    events = event_bench.measure(rounds)
    print("serial line", flush=True)
    serial = measure_serial(seconds)
    text = report(seconds, rounds, cells, bursts, events, serial)
    print(text, flush=True)
    write_into_readme(text)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 3)
