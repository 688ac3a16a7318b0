"""Runs zymsim, the controller simulator, on a device root of the test's, and zymctl,
the library's command-line driver, against it."""

import os
import subprocess
import time

from conftest import BUILD_DIR, ROOT
from peers.processes import stop_process

ZYMSIM = os.path.join(BUILD_DIR, "zymsim", "zymsim")
ZYMCTL = os.path.join(BUILD_DIR, "tests", "tools", "zymctl")
PROFILES = os.path.join(ROOT, "zymsim", "profiles")


def profile(name):
    return os.path.join(PROFILES, name)


class Simulator:
    def __init__(self, env, profile_path=None):
        self.env = dict(env)
        self.device_root = self.env["ZYM_DEVICE_ROOT"]
        self.profile_path = profile_path
        self.process = None

    def start(self, ports=()):
        args = [ZYMSIM] + ([self.profile_path] if self.profile_path else [])
        self.log = open(os.path.join(self.device_root, "..", "zymsim.log"), "ab")
        self.process = subprocess.Popen(args, env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("zymsim exited with %s" % self.process.returncode)
            ready = all(os.path.exists(os.path.join(self.device_root, f"scsi{p}")) for p in ports)
            if ready and self.try_control("list") is not None:
                return self
            time.sleep(0.05)
        raise RuntimeError("zymsim did not come up")

    def try_control(self, *args):
        result = subprocess.run([ZYMSIM, "--control", *map(str, args)], env=self.env, capture_output=True,
                                text=True, timeout=10)
        return result.stdout if result.returncode == 0 else None

    def control(self, *args):
        answer = self.try_control(*args)
        assert answer is not None, args
        return answer

    def stop(self):
        stop_process(self.process)
        if self.process:
            self.log.close()


class Zymctl:
    """One zymctl process holding a controller open; ask() sends a line, returns the answer."""

    def __init__(self, env, port, sas=False, via=None):
        """via: the attachment as zymctl takes it, such as ["--scsi", "8", "0", "0"]."""
        args = [ZYMCTL] + (via if via else (["--sas"] if sas else []) + [str(port)])
        self.process = subprocess.Popen(args, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        bufsize=1)
        self.attach = self.process.stdout.readline().strip()

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        # The library may print lines of its own before the answer.
        answer = ""
        while not answer.startswith(("result=", "error=")):
            answer = self.process.stdout.readline().strip()
        fields = {}
        for word in answer.split(" "):
            key, _, value = word.partition("=")
            fields[key] = value
        fields["result"] = int(fields.get("result", "-1"))
        return fields

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.write("quit\n")
            self.process.stdin.close()
            self.process.wait(10)
        self.process.stdout.close()
