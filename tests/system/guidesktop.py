"""A virtual desktop for the tray manager: Xvfb with trayer as the tray host, plus
screenshots and a few X helpers."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time

from conftest import BUILD_DIR
from peers.processes import stop_process

SCREENSHOTS = os.path.join(BUILD_DIR, "screenshots")
GUI_BINARY = os.path.join(BUILD_DIR, "zymhttpgui", "ZymHttpSrvGUI")
LSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gui-lsan.supp")


def _free_display():
    for number in range(90, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            return number
    raise RuntimeError("no free X display number")


class VirtualDesktop:
    def __init__(self, tray=True):
        self.tray = tray
        self.number = _free_display()
        self.display = f":{self.number}"
        self.runtime_dir = tempfile.mkdtemp(prefix="zymgui-xdg-")
        os.chmod(self.runtime_dir, 0o700)
        self.processes = []
        self.env = dict(os.environ, DISPLAY=self.display, XDG_RUNTIME_DIR=self.runtime_dir)

    def start(self):
        try:
            self._start()
        except Exception:
            self.stop()
            raise
        return self

    def _start(self):
        # -noreset: a server that resets when its last client leaves refuses the next one for a moment.
        self._spawn(["Xvfb", self.display, "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"])
        if not self._wait(lambda: os.path.exists(f"/tmp/.X11-unix/X{self.number}") and self._x_answers(), 10):
            raise RuntimeError("Xvfb did not come up")
        if not self.tray:
            return
        self._spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                     "--height", "32"])
        if not self._wait(lambda: self.find_windows("--onlyvisible", "--name", "^panel$"), 10):
            raise RuntimeError("trayer did not come up")

    def _spawn(self, args):
        self.processes.append(subprocess.Popen(args, env=self.env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))

    @staticmethod
    def _wait(predicate, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return True
            time.sleep(0.1)
        return predicate()

    def _x_answers(self):
        return subprocess.run(["xdpyinfo"], env=self.env, capture_output=True).returncode == 0

    def run(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=20)

    def find_windows(self, *criteria):
        """Ids of the windows xdotool finds, e.g. find_windows("--onlyvisible", "--name", "Title")."""
        result = self.run("xdotool", "search", *criteria)
        return result.stdout.split()

    def windows_of(self, process, title):
        """Viewable windows of a process with exactly this title (xdotool's own name match
        ignores letter case)."""
        return [window for window in self.find_windows("--onlyvisible", "--pid", str(process.pid))
                if self.run("xdotool", "getwindowname", window).stdout.rstrip("\n") == title]

    def geometry(self, window):
        """(x, y, width, height) of a window."""
        fields = {}
        for line in self.run("xdotool", "getwindowgeometry", "--shell", window).stdout.split():
            key, _, value = line.partition("=")
            fields[key] = int(value)
        return fields["X"], fields["Y"], fields["WIDTH"], fields["HEIGHT"]

    def screenshot(self, name):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        path = os.path.join(SCREENSHOTS, f"gui-{name}.png")
        result = self.run("import", "-display", self.display, "-window", "root", path)
        assert result.returncode == 0, result.stderr
        return path

    def stop(self):
        for process in reversed(self.processes):
            stop_process(process, 5)
        shutil.rmtree(self.runtime_dir, ignore_errors=True)


class TrayManager:
    """One ZymHttpSrvGUI run from a program directory, reporting what it shows through
    its state file."""

    def __init__(self, program_dir, env, run_dir):
        self.program_dir = program_dir
        self.program = os.path.join(program_dir, "ZymHttpSrvGUI")
        if not os.path.exists(self.program):
            shutil.copy2(GUI_BINARY, self.program)
        self.run_dir = run_dir
        self.state_path = os.path.join(run_dir, "gui-state.json")
        self.browser_log = os.path.join(run_dir, "browser.log")
        self.env = dict(env, ZYM_GUI_STATE_FILE=self.state_path, **self._recording_browser())
        # Only matters for the sanitizer build.
        self.env["LSAN_OPTIONS"] = f"suppressions={LSAN_SUPPRESSIONS}:print_suppressions=0"
        self.process = None

    def _recording_browser(self):
        """Makes a browser that only writes down its URL the desktop's handler for http and
        https links, as xdg-open looks them up; returns the environment that selects it."""
        browser = os.path.join(self.run_dir, "browser.sh")
        with open(browser, "w") as script:
            script.write(f'#!/bin/sh\necho "$1" >> {self.browser_log}\n')
        os.chmod(browser, 0o755)
        config_home = os.path.join(self.run_dir, "xdg-config")
        applications = os.path.join(self.run_dir, "xdg-data", "applications")
        os.makedirs(config_home, exist_ok=True)
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "zym-test-browser.desktop"), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                        f"Exec={browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        with open(os.path.join(config_home, "mimeapps.list"), "w") as defaults:
            defaults.write("[Default Applications]\nx-scheme-handler/http=zym-test-browser.desktop\n"
                           "x-scheme-handler/https=zym-test-browser.desktop\n")
        return {"XDG_CONFIG_HOME": config_home, "XDG_DATA_HOME": os.path.join(self.run_dir, "xdg-data"),
                "BROWSER": browser}

    def start(self, *args):
        self.output_path = os.path.join(self.run_dir, f"gui-output-{time.monotonic_ns()}.log")
        with open(self.output_path, "wb") as output:
            self.process = subprocess.Popen([self.program, *args], cwd=self.program_dir, env=self.env,
                                            stdout=output, stderr=subprocess.STDOUT)
        return self

    def output(self):
        with open(self.output_path, "rb") as output:
            return output.read().decode("utf-8", "replace")

    def state(self):
        try:
            with open(self.state_path) as state:
                return json.load(state)
        except (OSError, ValueError):
            return {}

    def wait_state(self, predicate, timeout):
        """Waits until predicate(state) holds; returns the last state seen, or None."""
        deadline = time.monotonic() + timeout
        while True:
            state = self.state()
            if state and predicate(state):
                return state
            if time.monotonic() > deadline:
                return None
            time.sleep(0.1)

    def launched(self):
        try:
            with open(self.browser_log) as log:
                return log.read().split()
        except OSError:
            return []

    def stop(self):
        stop_process(self.process)


def send_pipe_message(ipc_dir, text):
    """Writes one message into the manager's pipe the way the service does."""
    data = text.encode()[:511]
    message = bytes(4) + len(data).to_bytes(4, "little") + data
    message += bytes(520 - len(message))
    with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as sock:
        sock.connect(os.path.join(ipc_dir, "zymnamedpipe"))
        sock.send(message)
