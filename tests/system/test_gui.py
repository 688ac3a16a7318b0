"""The tray manager on a virtual desktop, against the service and the simulator, and
against a stand-in for the service's monitor ports."""

import os
import shutil
import subprocess
import sys
import time

import pytest

from conftest import free_tcp_port, wait_until, write_config
from guidesktop import TrayManager, VirtualDesktop, send_pipe_message
from simulator import Simulator

# The tray manager on a virtual desktop: left out of the quick run (scripts/test.sh quick).
pytestmark = pytest.mark.gui

FAKE_SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "guifakeservice.py")
TITLE = "Norla Raid Controller"
TIMER_PERIOD = 10


@pytest.fixture
def desktop():
    screen = VirtualDesktop().start()
    yield screen
    screen.stop()


@pytest.fixture
def managers():
    started = []
    yield started
    for gui in started:
        gui.stop()
    for gui in started:
        assert "Sanitizer" not in gui.output() and "runtime error:" not in gui.output(), gui.output()[:4000]


def rows(state):
    return [tuple(row) for row in state.get("controllers", [])]


def double_click_tray_icon(desktop, gui):
    """Double-clicks the manager's icon in the tray host's panel at the top of the screen."""
    for window in desktop.find_windows("--onlyvisible", "--pid", str(gui.process.pid)):
        x, y, width, height = desktop.geometry(window)
        if y < 32 and width < 40:
            desktop.run("xdotool", "mousemove", str(x + width // 2), str(y + height // 2))
            desktop.run("xdotool", "click", "--repeat", "2", "--delay", "100", "1")
            return
    raise AssertionError("no tray icon")


# Places in the dialog's fixed layout (from its top left corner): controller list rows,
# the "Launch Browser" and "Close" buttons.
ROW_X, ROW_Y = 60, (57, 77, 97)
LAUNCH_BUTTON = (477, 40)
CLOSE_BUTTON = (477, 68)
BLANK_SPOT = (477, 120)
TOOLS_MENU = (60, 8)


def click_in_dialog(desktop, gui, x, y, repeat=1, button=1):
    dialog = desktop.windows_of(gui.process, "ZYMHTTPSRVGUI")[0]
    left, top, _, _ = desktop.geometry(dialog)
    desktop.run("xdotool", "mousemove", str(left + x), str(top + y))
    desktop.run("xdotool", "click", "--repeat", str(repeat), "--delay", "100", str(button))


@pytest.fixture
def fake_service(tmp_path):
    """A stand-in for the service's monitor ports: two controllers (SAS, NVMe) behind
    proxy ports 8082 and 8083, configuration port 8081. Yields (program directory, the file
    that lists silent ports)."""
    program_dir = tmp_path / "program"
    program_dir.mkdir()
    write_config(str(program_dir), "[GENERAL]\nHTTPPort=8081\nBindingIp=0.0.0.0\n")
    # The process check looks for the service's executable name.
    fake_dir = tmp_path / "fake"
    fake_dir.mkdir()
    interpreter = fake_dir / "ZymHttpSrv"
    shutil.copy2(os.path.realpath(sys.executable), interpreter)
    silent = tmp_path / "silent"
    fake = subprocess.Popen([str(interpreter), FAKE_SERVICE, "--proxy-port", "8082", "--kinds", "4,5",
                             "--silent", str(silent)], stdout=subprocess.PIPE, text=True)
    try:
        assert fake.stdout.readline().strip() == "ready"
        yield program_dir, silent
    finally:
        fake.kill()
        fake.wait()


def test_controllers_pipe_messages_browser_and_single_instance(installation, desktop, managers):
    port = free_tcp_port()
    write_config(installation.program_dir,
                 f"[GENERAL]\nHTTPPort={port}\nSNMPPort={free_tcp_port()}\nEventPollingInterval=1\n")
    service = installation.manager()
    simulator = Simulator(service.env).start((0, 1))
    try:
        service.start()
        assert service.wait_for_status("running", 60), installation.errorlog()
        gui = TrayManager(installation.program_dir, {**service.env, **desktop.env}, installation.run_dir)
        managers.append(gui.start("--show"))

        expected = [("Cfg Assistant", str(port), "Running"),
                    ("Controller#01(PCI):", str(port + 1), "Running"),
                    ("Controller#02(PCI):", str(port + 2), "Running")]
        state = gui.wait_state(lambda s: rows(s) == expected and len(s["messages"]) >= 2, 20)
        assert state, gui.state()
        assert state["title"] == "ZYMHTTPSRVGUI" and state["tray"] and state["visible"]
        messages = [text for _, text in state["messages"]]
        assert messages[:2] == ["Application Started.", "2 controllers found."], messages
        assert state["balloons"][0] == [0, TITLE, "Double-Click To Launch Manager"]
        desktop.screenshot("controllers")

        # An event the service reads from the controller comes through the pipe as a balloon.
        simulator.control("event", 0, 1, 0, 0, "RaidSetGui")
        state = gui.wait_state(lambda s: any(b[2].endswith("RaidSetGui Create RaidSet") for b in s["balloons"]), 20)
        assert state, gui.state()
        balloon = [b for b in state["balloons"] if b[2].endswith("RaidSetGui Create RaidSet")][0]
        assert balloon[:2] == [1, TITLE] and "Controller#1(" in balloon[2]
        time.sleep(0.5)
        desktop.screenshot("balloon")

        # A double click on the tray icon opens the configuration pages.
        double_click_tray_icon(desktop, gui)
        assert wait_until(lambda: gui.launched(), 10), gui.output()
        assert gui.launched() == [f"http://127.0.0.1:{port}"]

        # A second manager says why it does not run and ends; the first goes on.
        second = TrayManager(installation.program_dir, gui.env, installation.run_dir).start()
        managers.append(second)
        assert wait_until(lambda: desktop.find_windows("--onlyvisible", "--pid", str(second.process.pid)), 10)
        desktop.screenshot("second-instance")
        box = desktop.find_windows("--onlyvisible", "--pid", str(second.process.pid))[0]
        desktop.run("xdotool", "key", "--window", box, "Return")
        assert second.process.wait(10) == 1
        assert "Application has one instance in the system" in second.output()
        assert gui.process.poll() is None
    finally:
        simulator.stop()


def test_controller_whose_monitor_stops_answering_turns_stopped(tmp_path, desktop, managers, fake_service):
    program_dir, silent = fake_service
    env = {**desktop.env, "ZYM_IPC_DIR": str(tmp_path / "ipc")}
    gui = TrayManager(str(program_dir), env, str(tmp_path))
    managers.append(gui.start("--show"))
    expected = [("Cfg Assistant", "8081", "Running"),
                ("Controller#01(SAS):", "8082", "Running"),
                ("Controller#02(NVME):", "8083", "Running")]
    assert gui.wait_state(lambda s: rows(s) == expected, 20), gui.state()

    silent.write_text("7892\n")
    silenced = time.monotonic()
    expected[2] = ("Controller#02(NVME):", "8083", "Stopped")
    assert gui.wait_state(lambda s: rows(s) == expected, TIMER_PERIOD + 8), gui.state()
    # The next tick's round asks the silent monitor twice (kind, alive), 2 seconds each.
    assert time.monotonic() - silenced < TIMER_PERIOD + 2 * 2 + 2
    desktop.screenshot("stopped")

    # The port answers again; "Re-Sync" asks at once instead of at the next tick, which is
    # about 6 seconds away (the round that found it silent took 4 of the 10).
    silent.write_text("")
    before = set(desktop.find_windows("--onlyvisible", "--pid", str(gui.process.pid)))
    click_in_dialog(desktop, gui, *TOOLS_MENU)
    assert wait_until(lambda: set(desktop.find_windows("--onlyvisible", "--pid", str(gui.process.pid))) - before,
                      5), "the Tools menu did not open"
    desktop.run("xdotool", "key", "Down", "Return")
    expected[2] = ("Controller#02(NVME):", "8083", "Running")
    assert gui.wait_state(lambda s: rows(s) == expected, 3), gui.state()
    assert [text for _, text in gui.state()["messages"]][-1] == "2 controllers found."

    # Row 0 and "Launch Browser": the configuration port, written down in the message
    # list; a double click on a controller row opens its proxy port.
    click_in_dialog(desktop, gui, ROW_X, ROW_Y[0])
    click_in_dialog(desktop, gui, *LAUNCH_BUTTON)
    assert wait_until(lambda: len(gui.launched()) == 1, 10), gui.output()
    click_in_dialog(desktop, gui, ROW_X, ROW_Y[2], repeat=2)
    assert wait_until(lambda: len(gui.launched()) == 2, 10), gui.output()
    assert gui.launched() == ["http://127.0.0.1:8081", "http://127.0.0.1:8083"]
    launches = [text for _, text in gui.state()["messages"] if text.startswith("Launch")]
    assert launches == ["Launch http://127.0.0.1:8081"]

    # "Close" asks first; confirmed, the manager ends and says so in its log.
    before = set(desktop.windows_of(gui.process, "ZymHttpSrvGUI"))  # tray icon and balloon
    click_in_dialog(desktop, gui, *CLOSE_BUTTON)
    assert wait_until(lambda: set(desktop.windows_of(gui.process, "ZymHttpSrvGUI")) - before, 10)
    desktop.screenshot("close")
    question = (set(desktop.windows_of(gui.process, "ZymHttpSrvGUI")) - before).pop()
    desktop.run("xdotool", "key", "--window", question, "Return")
    assert gui.process.wait(10) == 0
    log = (program_dir / "ZymHttpSrv.log").read_text().splitlines()
    assert [line[20:] for line in log] == ["Application Started.", "2 controllers found.", "2 controllers found.",
                                          "Launch http://127.0.0.1:8081", "Application Stopped!!"], log


def test_window_menu_about_box_and_minimize_to_tray(tmp_path, desktop, managers, fake_service):
    program_dir, _ = fake_service
    gui = TrayManager(str(program_dir), {**desktop.env, "ZYM_IPC_DIR": str(tmp_path / "ipc")}, str(tmp_path))
    managers.append(gui.start("--show"))
    assert gui.wait_state(lambda s: len(rows(s)) == 3 and s["visible"] and s["tray"], 20), gui.state()

    def choose_from_window_menu(key):
        """Opens the dialog's window menu with a right click on a blank spot and presses
        the mnemonic of one entry."""
        before = set(desktop.find_windows("--onlyvisible", "--pid", str(gui.process.pid)))
        click_in_dialog(desktop, gui, *BLANK_SPOT, button=3)
        assert wait_until(lambda: set(desktop.find_windows("--onlyvisible", "--pid", str(gui.process.pid)))
                          - before, 5), "no window menu"
        desktop.run("xdotool", "key", key)

    choose_from_window_menu("a")
    assert wait_until(lambda: desktop.windows_of(gui.process, "About ZYMHTTP"), 5), gui.output()
    desktop.screenshot("about")
    box = desktop.windows_of(gui.process, "About ZYMHTTP")[0]
    desktop.run("xdotool", "key", "--window", box, "Return")
    assert wait_until(lambda: not desktop.windows_of(gui.process, "About ZYMHTTP"), 5)

    # Minimize hides the dialog; the tray icon stays.
    choose_from_window_menu("n")
    state = gui.wait_state(lambda s: not s["visible"], 5)
    assert state and state["tray"], gui.state()
    assert not desktop.windows_of(gui.process, "ZYMHTTPSRVGUI")
    assert gui.process.poll() is None


def test_without_a_tray_host_the_window_stays(tmp_path, managers):
    desktop = VirtualDesktop(tray=False).start()
    try:
        gui = TrayManager(str(tmp_path), {**desktop.env, "ZYM_IPC_DIR": str(tmp_path / "ipc")}, str(tmp_path))
        managers.append(gui.start())

        def started():
            # Without a service the start says so first; the answer lets it go on.
            for box in desktop.windows_of(gui.process, "ZymHttpSrvGUI"):
                desktop.run("xdotool", "key", "--window", box, "Return")
            return gui.state().get("title") == "ZYMHTTPSRVGUI"

        assert wait_until(started, 10, 0.5), (gui.state(), gui.output())
        state = gui.wait_state(lambda s: s["visible"], 10)
        assert state and not state["tray"], gui.state()
        assert desktop.windows_of(gui.process, "ZYMHTTPSRVGUI")

        # With no balloons to show them, service messages go to the message list.
        send_pipe_message(str(tmp_path / "ipc"), "Controller has been removed")
        state = gui.wait_state(lambda s: s["messages"][-1][1] == "Controller has been removed", 10)
        assert state and not state["balloons"], gui.state()
        desktop.screenshot("no-tray")
    finally:
        desktop.stop()
