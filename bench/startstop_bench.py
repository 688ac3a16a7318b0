"""Time from starting the service to its running report with the configuration port
accepting, and from the stop request to the process gone, with the simulator's demo
profile (two controllers); see startstop_bench.sh."""

import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from benchenv import ROOT, free_port
from servicemanager import ServiceManager


def accepting(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def one_round(program_source, base, n):
    program = os.path.join(base, f"program{n}")
    os.makedirs(program)
    shutil.copy2(program_source, program)
    port = free_port()
    with open(os.path.join(program, "zymhttpsrv.conf"), "w") as config:
        config.write(f"[GENERAL]\nHTTPPort={port}\nSNMPPort={free_port()}\nLogLevel=1\n")
    manager = ServiceManager(program, os.path.join(base, f"run{n}"))
    simulator = subprocess.Popen([os.path.join(ROOT, "build", "zymsim", "zymsim")], env=manager.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        devices = [os.path.join(manager.device_root, f"scsi{p}") for p in (0, 1)]
        deadline = time.monotonic() + 10
        while not all(os.path.exists(d) for d in devices):
            if time.monotonic() > deadline:
                raise TimeoutError("the simulator's devices never appeared")
            time.sleep(0.01)
        started = time.monotonic()
        manager.start()
        if not manager.wait_for_status("running", 60):
            raise TimeoutError(f"no running report: {manager.status_texts()}")
        running = time.monotonic() - started
        while not accepting(port):
            if time.monotonic() - started > 60:
                raise TimeoutError(f"port {port} never accepted")
            time.sleep(0.001)
        ready = time.monotonic() - started
        stopping = time.monotonic()
        manager.stop()
        gone = time.monotonic() - stopping
        return running * 1000, ready * 1000, gone * 1000
    finally:
        manager.close()
        simulator.terminate()
        simulator.wait()


def report(name, times):
    times = sorted(times)
    print(f"{name:34} rounds={len(times)}  median={statistics.median(times):7.1f} ms  "
          f"min={times[0]:7.1f} ms  max={times[-1]:7.1f} ms", flush=True)


def main(rounds, program_source):
    base = tempfile.mkdtemp(prefix="zym-startstop-bench-")
    try:
        results = [one_round(program_source, base, n) for n in range(rounds)]
    finally:
        shutil.rmtree(base, ignore_errors=True)
    report("start to running", [r[0] for r in results])
    report("start to running and port accepting", [r[1] for r in results])
    report("stop request to process gone", [r[2] for r in results])


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 10,
         sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build", "zymhttp", "ZymHttpSrv"))
