#!/usr/bin/env python3
"""Plays the service manager for ZymHttpSrv: the systemd notify protocol, a syslog
socket, the control socket and SIGTERM, all on files of one run directory.

Used by the demo and by the system tests."""

import os
import signal
import socket
import subprocess
import sys
import threading
import time

SERVICE_NAME = "ZymHttpProxyService"


class ServiceManager:
    """Runs one copy of the program from program_dir with its own sockets in run_dir."""

    def __init__(self, program_dir, run_dir, extra_env=None):
        self.program_dir = program_dir
        self.run_dir = run_dir
        self.program = os.path.join(program_dir, "ZymHttpSrv")
        self.ipc_dir = os.path.join(run_dir, "ipc")
        self.device_root = os.path.join(run_dir, "devices")
        self.unit_dir = os.path.join(run_dir, "units")
        for directory in (self.ipc_dir, self.device_root, self.unit_dir):
            os.makedirs(directory, exist_ok=True)
        self.notify_path = os.path.join(run_dir, "notify.sock")
        self.syslog_path = os.path.join(run_dir, "syslog.sock")
        self.statuses = []
        self.records = []
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._sockets = []
        self._collectors = []
        self._closing = False
        for path, sink in ((self.notify_path, self.statuses), (self.syslog_path, self.records)):
            if os.path.exists(path):
                os.unlink(path)
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            sock.bind(path)
            self._sockets.append(sock)
            collector = threading.Thread(target=self._collect, args=(sock, sink), daemon=True)
            collector.start()
            self._collectors.append(collector)
        self.env = dict(os.environ)
        self.env.update(
            NOTIFY_SOCKET=self.notify_path,
            ZYM_SYSLOG_SOCKET=self.syslog_path,
            ZYM_IPC_DIR=self.ipc_dir,
            ZYM_DEVICE_ROOT=self.device_root,
            ZYM_UNIT_DIR=self.unit_dir,
        )
        self.env.update(extra_env or {})
        self.process = None

    def _collect(self, sock, sink):
        while True:
            try:
                data = sock.recv(65536)
            except OSError:
                return
            if self._closing:
                return
            with self._changed:
                sink.append(data.decode("utf-8", "replace"))
                self._changed.notify_all()

    def start(self, prefix=()):
        """Starts the program, behind a command prefix such as setpriv when given."""
        # Output goes to a file: a pipe nobody reads would block the program once full.
        self.output_path = os.path.join(self.run_dir, "output.log")
        with open(self.output_path, "ab") as output:
            self.process = subprocess.Popen([*prefix, self.program], cwd=self.program_dir, env=self.env,
                                            stdout=output, stderr=subprocess.STDOUT)
        return self.process

    def output(self):
        try:
            with open(self.output_path, "rb") as output:
                return output.read().decode("utf-8", "replace")
        except (AttributeError, OSError):
            return ""

    def wait_for(self, predicate, timeout=30.0):
        """Waits until predicate(statuses, records) is true; returns whether it became so."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not predicate(self.statuses, self.records):
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                self._changed.wait(min(remaining, 0.2))
            return True

    def wait_for_status(self, text, timeout=30.0, after=0):
        return self.wait_for(lambda statuses, _: any(f"STATUS={text}" in s for s in statuses[after:]), timeout)

    def wait_for_record(self, text, timeout=30.0):
        return self.wait_for(lambda _, records: any(text in r for r in records), timeout)

    def status_texts(self):
        with self._lock:
            return [line[len("STATUS="):] for s in self.statuses for line in s.split("\n")
                    if line.startswith("STATUS=")]

    def write_records(self, file, first):
        """Appends the system-log records from index first on, one a line; returns the count."""
        with self._lock:
            records = self.records[first:]
        for record in records:
            file.write(record.rstrip("\n") + "\n")
        file.flush()
        return first + len(records)

    def control(self, code, timeout=3.0):
        """Sends a control code; returns the state the service reports, or None."""
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sock.bind("")  # autobind, so the service can answer
        sock.settimeout(timeout)
        try:
            sock.sendto(str(code).encode(), os.path.join(self.ipc_dir, SERVICE_NAME + ".control"))
            answer = sock.recv(64).decode()
            return int(answer.split("=", 1)[1])
        except (OSError, ValueError, IndexError):
            return None
        finally:
            sock.close()

    def stop(self, timeout=60.0):
        """SIGTERM, then waits for the process; returns its exit code."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        return self.process.returncode

    def close(self):
        self.stop()
        # The collectors end before their sockets close: a collector that was about to read
        # again when a socket closed could otherwise read from the next socket given the same
        # descriptor number, and take a later run's datagram away from it.
        self._closing = True
        for sock in self._sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass  # closed already
        for collector in self._collectors:
            collector.join(10)
        for sock in self._sockets:
            sock.close()


def main():
    if len(sys.argv) not in (3, 4):
        print("usage: servicemanager.py PROGRAM_DIR RUN_DIR [READY_TEXT_FILE]", file=sys.stderr)
        return 2
    manager = ServiceManager(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    # The text to show once the service reports running (the addresses it serves): shown
    # earlier, it would point at ports that do not answer yet.
    ready_text = None
    if len(sys.argv) == 4:
        with open(sys.argv[3]) as ready_file:
            ready_text = ready_file.read()
    # The service's system-log records, kept where a reader can follow them.
    log_path = os.path.join(manager.run_dir, "syslog.log")
    process = manager.start()
    stop = threading.Event()
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    seen = 0
    logged = 0
    with open(log_path, "a") as log:
        while not stop.is_set() and process.poll() is None:
            statuses = manager.status_texts()
            for status in statuses[seen:]:
                print(f"service: {status}", flush=True)
                if status == "running" and ready_text is not None:
                    print(ready_text, end="", flush=True)
                    ready_text = None
            seen = len(statuses)
            logged = manager.write_records(log, logged)
            stop.wait(0.5)
        print("stopping the service...", flush=True)
        code = manager.stop(timeout=150)
        manager.write_records(log, logged)
    print(f"service exited with {code}", flush=True)
    manager.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
