"""What the benchmarks share: the service in front of the simulator on free ports, the
simulator's control commands, wrk and controller_bench runs read into figures."""

import contextlib
import dataclasses
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from freeports import free_port_run  # noqa: E402
from servicemanager import ServiceManager  # noqa: E402

SIMULATOR = os.path.join(ROOT, "build", "zymsim", "zymsim")
CONTROLLER_BENCH = os.path.join(ROOT, "build", "bench", "controller_bench")


def free_port(span=4):
    """A free run of ports for the service (freeports.free_port_run)."""
    return free_port_run(span)


def wait_for(predicate, timeout, what):
    """Polls predicate until it is true; when timeout passes, raises with what was awaited
    (a text, or a function giving one that can say what came instead)."""
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise TimeoutError(f"waited {timeout} s for {what() if callable(what) else what}")
        time.sleep(0.01)


def control(env, *args):
    """One simulator control command (zymsim --control); returns what it printed."""
    return subprocess.run([SIMULATOR, "--control", *map(str, args)], env=env, check=True, capture_output=True,
                          text=True).stdout


@contextlib.contextmanager
def running_simulator(env, log_path, profile=None):
    """The simulator on env's device root until the block ends; returns once it is ready."""
    with open(log_path, "wb") as log:
        simulator = subprocess.Popen([SIMULATOR, *([profile] if profile else [])], env=env, stdout=log,
                                     stderr=subprocess.STDOUT)
    try:
        def ready():
            if simulator.poll() is not None:
                raise RuntimeError(f"zymsim exited with {simulator.returncode}; see {log_path}")
            with open(log_path, errors="replace") as output:
                return "zymsim: ready" in output.read()

        wait_for(ready, 30, "zymsim to report ready")
        yield simulator
    finally:
        if simulator.poll() is not None:
            # Figures taken after the simulator went are failures, not measurements.
            with open(log_path, errors="replace") as output:
                print(f"zymsim exited with {simulator.returncode} during the run; its output ends:\n"
                      f"{output.read()[-2000:]}", file=sys.stderr, flush=True)
        simulator.terminate()
        simulator.wait()


@contextlib.contextmanager
def running_service(https=False, extra_settings="", log_level=1, system_log=False, profile=None, port_span=4):
    """Yields (configuration port, SNMP base port, service manager) while the service and the
    simulator (demo profile, or the profile file given) run. With system_log the manager
    collects the service's system log records (manager.records); without, nothing reads them.
    port_span: ports from the configuration port on that must be free (one per controller
    and two more)."""
    base = tempfile.mkdtemp(prefix="zym-bench-")
    program = os.path.join(base, "program")
    os.makedirs(program)
    shutil.copy2(os.path.join(ROOT, "build", "zymhttp", "ZymHttpSrv"), program)
    port = free_port(port_span)
    snmp_port = free_port(port_span)
    with open(os.path.join(program, "zymhttpsrv.conf"), "w") as config:
        config.write(f"[GENERAL]\nHTTPPort={port}\nSNMPPort={snmp_port}\nLogLevel={log_level}\n"
                     f"HTTPS={'YES' if https else 'NO'}\n" + extra_settings)
    # No reader behind the system log unless asked for: what the service's trace lines cost
    # is their send, not a collector in this script competing for the two cores.
    extra_env = {} if system_log else {"ZYM_SYSLOG_SOCKET": os.path.join(base, "no-syslog-reader")}
    manager = ServiceManager(program, os.path.join(base, "run"), extra_env)
    try:
        with running_simulator(manager.env, os.path.join(base, "zymsim.log"), profile) as simulator:
            manager.simulator = simulator  # for runs that check it is still there
            try:
                manager.start()
                assert manager.wait_for_status("running", 60), \
                    (f"no running report; statuses {manager.status_texts()}, simulator "
                     f"{'running' if simulator.poll() is None else f'exited with {simulator.returncode}'}, "
                     f"output: {manager.output()[-2000:]}")
                yield port, snmp_port, manager
            finally:
                manager.close()  # before the simulator goes: no controller vanishes under it
    finally:
        manager.close()
        shutil.rmtree(base, ignore_errors=True)


# --- wrk -------------------------------------------------------------------------------------


@dataclasses.dataclass
class WrkRun:
    requests_per_second: float
    p50_text: str  # as wrk printed it, "193.00us"
    p99_text: str
    p50_ms: float
    p99_ms: float
    # Socket errors as wrk counts them (connect: refused or failed connects) and replies
    # that were not 2xx or 3xx.
    connect: int = 0
    read: int = 0
    write: int = 0
    timeout: int = 0
    non_2xx: int = 0

    def errors_text(self):
        return f"{self.connect}/{self.read}/{self.write}/{self.timeout}/{self.non_2xx}"


_WRK_UNITS_MS = {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0, "h": 3600000.0}


def _milliseconds(text):
    match = re.fullmatch(r"([\d.]+)(us|ms|s|m|h)", text)
    return float(match.group(1)) * _WRK_UNITS_MS[match.group(2)] if match else float("nan")


def wrk(url, connections, seconds):
    """wrk against url; every request on a connection of its own, as a browser's requests to
    a controller's web manager come (wrk reconnects only when the reply says
    "Connection: close", which a server sends when the request asked for it)."""
    threads = 1  # one wrk thread leaves the second core to the service and the simulator
    out = subprocess.run(["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "--latency",
                          "-H", "Connection: close", url], capture_output=True, text=True).stdout

    def found(pattern, default="?"):
        match = re.search(pattern, out)
        return match.group(1) if match else default

    p50, p99 = found(r"50%\s+([\d.]+\w+)"), found(r"99%\s+([\d.]+\w+)")
    run = WrkRun(float(found(r"Requests/sec:\s+([\d.]+)", "nan")), p50, p99, _milliseconds(p50), _milliseconds(p99))
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if errors:
        run.connect, run.read, run.write, run.timeout = map(int, errors.groups())
    run.non_2xx = int(found(r"Non-2xx or 3xx responses: (\d+)", "0"))
    return run


# --- controller_bench ------------------------------------------------------------------------


@dataclasses.dataclass
class BenchLine:
    name: str
    threads: int
    operations: int
    per_second: float
    median_ms: float
    p99_ms: float
    failures: int
    text: str


_BENCH_LINE = re.compile(r"(?P<name>\S.*?)\s+threads=(?P<threads>\d+)\s+ops=\s*(?P<ops>\d+)\s+ops/s=\s*(?P<rate>[\d.]+)"
                         r"\s+median=\s*(?P<median>[\d.]+) ms\s+p99=\s*(?P<p99>[\d.]+) ms\s+failures=(?P<failures>\d+)")


def controller_bench(env, where, seconds, mode=""):
    """Runs controller_bench against one attachment; returns its result lines."""
    out = subprocess.run([CONTROLLER_BENCH, where, str(seconds), *([mode] if mode else [])], env=env,
                         capture_output=True, text=True).stdout
    lines = []
    for text in out.splitlines():
        match = _BENCH_LINE.match(text)
        if match:
            lines.append(BenchLine(match["name"], int(match["threads"]), int(match["ops"]), float(match["rate"]),
                                   float(match["median"]), float(match["p99"]), int(match["failures"]), text))
    return lines
