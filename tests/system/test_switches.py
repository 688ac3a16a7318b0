"""Command-line switches and the program run outside the service manager."""

import os
import re
import shutil
import subprocess
import time

import pytest

import httpclient
from conftest import BUILD_DIR, ServiceManager, free_tcp_port, read_file, start_before_demo, write_config

NAME = "ZymHttpProxyService"


def run(inst, manager, *args):
    env = dict(manager.env)
    env.pop("NOTIFY_SOCKET")
    return subprocess.run([manager.program, *args], env=env, capture_output=True, text=True, timeout=30)


def test_version_install_remove_cycle(installation):
    manager = installation.manager()
    unit = os.path.join(manager.unit_dir, NAME + ".service")

    result = run(installation, manager, "-v")
    assert result.stdout == f"{NAME} Version 1.0\nThe service is not installed\n"

    assert run(installation, manager, "-i").stdout == f"{NAME} installed\n"
    unit_text = read_file(unit)
    assert f"ExecStart={manager.program}\n" in unit_text
    assert "Type=notify" in unit_text
    assert run(installation, manager, "-I").stdout == f"{NAME} is already installed\n"
    assert run(installation, manager, "-V").stdout == f"{NAME} Version 1.0\nThe service is currently installed\n"

    result = run(installation, manager, "-u")
    assert result.stdout == f"{NAME} removed. (You must delete the file ({manager.program}) yourself.)\n"
    assert not os.path.exists(unit)
    assert manager.wait_for_record("event 101 information: " + NAME, timeout=5)
    assert run(installation, manager, "-u").stdout == f"{NAME} is not installed\n"


def test_install_into_missing_unit_directory_reports_the_error(installation):
    manager = installation.manager({"ZYM_UNIT_DIR": os.path.join(installation.base, "absent")})
    result = run(installation, manager, "-i")
    unit = os.path.join(installation.base, "absent", NAME + ".service")
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr == f"{NAME} failed to install. Error 2 ({unit}: No such file or directory)\n"


def test_plain_start_outside_the_service_manager_exits_at_once(installation):
    manager = installation.manager()
    result = run(installation, manager)
    assert result.returncode == 0
    assert "[ZymHTTP] StartService()" in result.stderr
    # The entry routine writes no file of its own.
    assert sorted(os.listdir(installation.program_dir)) == ["ZymHttpSrv"]


def test_control_without_a_running_service_fails(installation):
    manager = installation.manager()
    result = run(installation, manager, "--control", "128")
    assert result.returncode == 1
    assert result.stdout == ""
    # The system's own words for the failure, beside its number.
    assert re.fullmatch(rf"{NAME} did not answer control 128\. Error \d+ \([A-Z][a-z ]+\)\n", result.stderr)


def test_debug_mode_opens_the_debug_file(installation):
    manager = installation.manager()
    for mode, expected in (("4", False), ("x", False), ("2", True)):
        with open(installation.path("zymhttpsrv.conf"), "w") as config:
            config.write(f"[DEBUG]\nDebugmode={mode}\n")
        run(installation, manager, "-v")
        assert os.path.exists(installation.path("zymhttpsrv.debug")) == expected, mode


def test_long_program_directory_is_held_whole(installation):
    # Well past 127 characters for the configuration file's path.
    long_dir = os.path.join(installation.base, "d" * 120, "e" * 60)
    os.makedirs(long_dir)
    shutil.copy2(os.path.join(installation.program_dir, "ZymHttpSrv"), long_dir)
    port = free_tcp_port()
    with open(os.path.join(long_dir, "zymhttpsrv.conf"), "w") as config:
        config.write(f"[GENERAL]\nHTTPPort={port}\n")
    manager = ServiceManager(long_dir, installation.run_dir)
    installation.managers.append(manager)
    manager.start()
    assert manager.wait_for_status("running", 30)
    assert len(os.path.join(long_dir, "zymhttpsrv.conf")) > 127
    assert "ScanPci=YES" in read_file(os.path.join(long_dir, "zymhttpsrv.conf"))
    assert "Server is running..." in read_file(os.path.join(long_dir, "errorlog"))


USAGE = "Usage: ZymHttpSrv [-v | -i | -u | --control CODE | --set-password | --test-alert KIND | -h]\n"
TRY_HELP = "Try 'ZymHttpSrv --help' for more information.\n"
HELP_ROWS = ("\n  -v ", "\n  -i ", "\n  -u ", "\n  --control CODE ", "129 restart the server", "\n  --set-password ",
             "\n  --test-alert KIND ",
             "\n  -h, --help ",
             "\nExit status: 0 done, 1 failed")


def usage_error(complaint):
    return f"ZymHttpSrv: {complaint}\n{USAGE}{TRY_HELP}"


# Arguments, exit status, what standard output holds and what standard error is; none of
# them installs anything or starts the service.
SWITCH_CASES = [
    (["--help"], 0, (USAGE, *HELP_ROWS), ""),
    (["-h"], 0, (USAGE, *HELP_ROWS), ""),
    (["--HELP"], 0, (USAGE, *HELP_ROWS), ""),
    (["-v"], 0, (f"{NAME} Version 1.0\nThe service is not installed\n",), ""),
    (["--bogus"], 2, (), usage_error("unknown option '--bogus'")),
    (["-x"], 2, (), usage_error("unknown option '-x'")),
    (["start"], 2, (), usage_error("unexpected argument 'start'")),
    (["-v", "now"], 2, (), usage_error("unexpected argument 'now'")),
    (["--help", "-v"], 2, (), usage_error("unexpected argument '-v'")),
    (["-u=1"], 2, (), usage_error("unknown option '-u=1'")),
    (["--control"], 2, (), usage_error("--control needs CODE")),
    (["--control", "abc"], 2, (), f"--control: 'abc' is not a control code (0-255)\n{USAGE}{TRY_HELP}"),
    (["--control=256"], 2, (), f"--control: '256' is not a control code (0-255)\n{USAGE}{TRY_HELP}"),
    (["--control", "-1"], 2, (), f"--control: '-1' is not a control code (0-255)\n{USAGE}{TRY_HELP}"),
    (["--control", "4", "5"], 2, (), usage_error("unexpected argument '5'")),
    (["--set-password", "secret"], 2, (), usage_error("unexpected argument 'secret'")),
    (["--test-alert"], 2, (), usage_error("--test-alert needs KIND")),
]


@pytest.mark.parametrize("args,status,stdout_parts,stderr", SWITCH_CASES, ids=[" ".join(c[0]) for c in SWITCH_CASES])
def test_switch_exit_status_and_streams(installation, args, status, stdout_parts, stderr):
    manager = installation.manager()
    result = run(installation, manager, *args)
    assert result.returncode == status, (result.stdout, result.stderr)
    assert result.stderr == stderr
    if stdout_parts:
        assert result.stdout.startswith(stdout_parts[0])
        for part in stdout_parts[1:]:
            assert part in result.stdout, (part, result.stdout)
    else:
        assert result.stdout == ""
    assert not os.listdir(manager.unit_dir)
    assert sorted(os.listdir(installation.program_dir)) == ["ZymHttpSrv"]


def test_control_129_from_the_command_line_answers_once_the_server_restarted(installation):
    first, simulator, manager = start_before_demo(installation, idle_timeout_seconds=60)
    try:
        second = free_tcp_port()
        text = read_file(installation.path("zymhttpsrv.conf")).replace(f"HTTPPort={first}", f"HTTPPort={second}")
        write_config(installation.program_dir, text)
        # A controller slow to answer makes the restart's scan take seconds, longer than a
        # short wait for the answer would allow.
        simulator.control("fault", 0, "slow", 300)
        started = time.monotonic()
        result = run(installation, manager, "--control", "129")
        elapsed = time.monotonic() - started
        assert (result.returncode, result.stdout, result.stderr) == (0, f"{NAME} state 4\n", ""), elapsed
        assert elapsed > 2, "the restart was quick, so the test proved nothing about waiting for it"
        # The answer came after the restart: the site has moved already, without waiting.
        assert httpclient.port_closed(first)
        assert not httpclient.port_closed(second)
    finally:
        simulator.stop()


GUI_BINARY = os.path.join(BUILD_DIR, "zymhttpgui", "ZymHttpSrvGUI")
GUI_LSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gui-lsan.supp")
GUI_USAGE = "Usage: ZymHttpSrvGUI [--show] [Qt options such as -platform NAME]\n"
GUI_REFUSED = "ZymHttpSrvGUI: unknown option '{}'\n" + GUI_USAGE + "Try 'ZymHttpSrvGUI --help' for more information.\n"

# The tray manager's switches; Qt's own options (here -platform) pass, so a refusal needs
# no desktop either.
GUI_SWITCH_CASES = [
    (["--help"], 0, GUI_USAGE, ""),
    (["-h", "--show"], 0, GUI_USAGE, ""),
    (["-platform", "offscreen", "--bogus"], 2, "", GUI_REFUSED.format("--bogus")),
    (["-platform", "offscreen", "--show", "stray"], 2, "", GUI_REFUSED.format("stray")),
]


@pytest.mark.parametrize("args,status,stdout_start,stderr_end", GUI_SWITCH_CASES,
                         ids=[" ".join(c[0]) for c in GUI_SWITCH_CASES])
def test_tray_manager_switches(tmp_path, args, status, stdout_start, stderr_end):
    env = dict(os.environ, ZYM_IPC_DIR=str(tmp_path / "ipc"), XDG_RUNTIME_DIR=str(tmp_path),
               LSAN_OPTIONS=f"suppressions={GUI_LSAN_SUPPRESSIONS}:print_suppressions=0")
    env.pop("DISPLAY", None)
    result = subprocess.run([GUI_BINARY, *args], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=30)
    assert result.returncode == status, (result.stdout, result.stderr)
    assert result.stdout.startswith(stdout_start)
    if stdout_start:
        assert "  --show " in result.stdout and "  -h, --help " in result.stdout
    else:
        assert result.stdout == ""
    # Qt may say something of its own first; the refusal is the last thing said.
    assert result.stderr.endswith(stderr_end) if stderr_end else result.stderr == ""
    assert not (tmp_path / "ipc").exists()
