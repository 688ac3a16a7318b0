"""Command-line switches and the program run outside the service manager."""

import os
import shutil
import subprocess

from conftest import ServiceManager, free_tcp_port, read_file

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
    assert result.stdout == f"{NAME} failed to install. Error 2\n"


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
    assert result.returncode != 0
    assert "did not answer control 128" in result.stdout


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
