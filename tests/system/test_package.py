"""The Debian packages scripts/package.sh builds (ZYM_PACKAGE_DIR names its output): what
they hold, and a real install, first start, reinstall over an edited settings file and
purge on this machine. Runs once per CI run (scripts/test.sh sets ZYM_PACKAGE_DIR for the
release run only); the install needs root and a machine without the packages."""

import glob
import grp
import os
import pwd
import shutil
import socket
import ssl
import stat
import subprocess
import tempfile

import pytest

import httpclient
from conftest import read_file, wait_until
from servicemanager import ServiceManager

PACKAGE_DIR = os.environ.get("ZYM_PACKAGE_DIR", "")
pytestmark = pytest.mark.skipif(not PACKAGE_DIR, reason="ZYM_PACKAGE_DIR names no package build")

PROGRAM_DIR = "/usr/lib/zymhttpsrv"
STATE_DIR = "/var/lib/zymhttpsrv"
LOG_DIR = "/var/log/zymhttpsrv"
CONFIG = "/etc/zymhttpsrv/zymhttpsrv.conf"
UNIT = "/lib/systemd/system/zymhttpsrv.service"
PACKAGES = ("zymhttpsrv", "zymhttpsrv-tray")


def deb(name):
    found = glob.glob(os.path.join(PACKAGE_DIR, f"{name}_*.deb"))
    assert len(found) == 1, f"one {name} package expected in {PACKAGE_DIR}, found {found}"
    return found[0]


def run(*command, check=True):
    result = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert not check or result.returncode == 0, f"{command}: {result.returncode}\n{result.stdout}\n{result.stderr}"
    return result


def installed(name):
    result = run("dpkg-query", "-W", "-f=${Status}", name, check=False)
    return result.returncode == 0 and "installed" in result.stdout and "not-installed" not in result.stdout


def owner(path):
    info = os.stat(path)
    return pwd.getpwuid(info.st_uid).pw_name, grp.getgrgid(info.st_gid).gr_name, stat.S_IMODE(info.st_mode)


def test_packages_hold_the_programs_where_the_layout_puts_them(tmp_path):
    service = set(run("dpkg-deb", "-c", deb("zymhttpsrv")).stdout.split())
    expected = ["./usr/sbin/ZymHttpSrv", "./usr/lib/zymhttpsrv/ZymHttpSrv", "./lib/systemd/system/zymhttpsrv.service",
                "./etc/zymhttpsrv/zymhttpsrv.conf", "./etc/logrotate.d/zymhttpsrv",
                "./usr/lib/tmpfiles.d/zymhttpsrv.conf", "./usr/share/man/man8/ZymHttpSrv.8.gz",
                "./usr/share/man/man5/zymhttpsrv.conf.5.gz"]
    assert [path for path in expected if path not in service] == []
    # No secret is shipped: the key, certificate and password are made on the machine.
    assert [path for path in service if path.endswith((".pem", ".passwd", ".registry"))] == []
    assert "./usr/lib/zymhttpsrv/ZymHttpSrvGUI" not in service
    conffiles = tmp_path / "control"
    run("dpkg-deb", "-e", deb("zymhttpsrv"), str(conffiles))
    assert read_file(conffiles / "conffiles").split() == ["/etc/logrotate.d/zymhttpsrv", CONFIG]
    # A headless server does not pull the desktop libraries.
    depends = run("dpkg-deb", "-f", deb("zymhttpsrv"), "Depends").stdout
    assert "libqt" not in depends.lower(), depends
    assert "libqt6widgets" in run("dpkg-deb", "-f", deb("zymhttpsrv-tray"), "Depends").stdout.lower()

    # The unpacked program answers; the layout it is told about must be one it knows.
    root = tmp_path / "root"
    run("dpkg-deb", "-x", deb("zymhttpsrv"), str(root))
    program = str(root / "usr/lib/zymhttpsrv/ZymHttpSrv")
    answer = run(program, "-v")
    assert answer.stdout.startswith("ZymHttpProxyService Version 1.0\n"), answer.stdout
    refused = subprocess.run([program, "-v"], env={**os.environ, "ZYM_LAYOUT": "opt"}, capture_output=True, text=True)
    assert (refused.returncode, refused.stdout) == (1, ""), refused
    assert "ZYM_LAYOUT=opt" in refused.stderr
    for page in glob.glob(str(root / "usr/share/man/man*/*")):
        checked = run("man", "--warnings", "-l", page, check=False)
        assert checked.returncode == 0 and "warning" not in checked.stderr, (page, checked.stderr)


@pytest.fixture
def machine():
    """Installs both packages for real; purges them whatever the test did."""
    if os.geteuid() != 0:
        pytest.skip("installing a package needs root")
    if any(installed(name) for name in PACKAGES) or os.path.exists(STATE_DIR):
        pytest.skip("this machine already has the packages: the test would change an installation it does not own")
    try:
        run("dpkg", "-i", deb("zymhttpsrv"), deb("zymhttpsrv-tray"))
        yield
    finally:
        run("dpkg", "--purge", *PACKAGES, check=False)


def start_as_the_unit_does():
    """Runs the installed service as the unit would: its user, its groups, port 81 allowed,
    the packaged layout; the test plays systemd. The caller closes the manager."""
    # The sockets the service reports to are the test's: the service's user must reach them,
    # so they live in a folder of their own under /tmp (pytest's are root's alone).
    run_dir = tempfile.mkdtemp(prefix="zym-package-")
    os.chmod(run_dir, 0o755)
    manager = ServiceManager(PROGRAM_DIR, run_dir, {"ZYM_LAYOUT": "fhs"})
    for path in (manager.notify_path, manager.syslog_path):
        os.chmod(path, 0o666)
    os.chmod(manager.ipc_dir, 0o1777)
    manager.start(prefix=["setpriv", "--reuid=zymhttpsrv", "--regid=zymhttpsrv", "--init-groups",
                          "--inh-caps=+net_bind_service", "--ambient-caps=+net_bind_service"])
    return manager


def stop(manager):
    manager.close()
    shutil.rmtree(manager.run_dir, ignore_errors=True)


def site_status_over_tls(port, method, path, headers=None, body=""):
    """The status code of one exchange with the site on 127.0.0.1:port over TLS (its certificate
    is the installation's own), 0 when it does not answer."""
    lines = [f"{method} {path} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Connection: close"]
    lines += [f"{name}: {value}" for name, value in (headers or {}).items()]
    if method == "POST":
        lines += ["Content-Type: application/x-www-form-urlencoded", f"Content-Length: {len(body.encode())}"]
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    answer = b""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as plain, \
                context.wrap_socket(plain) as tls:
            tls.sendall(("\r\n".join(lines) + "\r\n\r\n" + body).encode())
            while b"\r\n\r\n" not in answer:
                chunk = tls.recv(4096)
                if not chunk:
                    break
                answer += chunk
    except OSError:
        return 0
    return int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.1 ") else 0


def site_answers(port):
    try:
        return httpclient.get(port, "/").startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def test_install_start_reinstall_and_purge(machine):
    shipped = read_file(CONFIG)
    assert pwd.getpwnam("zymhttpsrv").pw_shell in ("/usr/sbin/nologin", "/bin/false")
    assert owner(STATE_DIR) == ("zymhttpsrv", "zymhttpsrv", 0o750)
    assert owner(LOG_DIR) == ("zymhttpsrv", "zymhttpsrv", 0o750)
    assert owner(CONFIG) == ("zymhttpsrv", "zymhttpsrv", 0o600)
    verified = run("systemd-analyze", "verify", UNIT, check=False)
    assert verified.returncode == 0 and verified.stderr == "", verified.stderr
    # Enabling the unit made the alias the program looks for.
    assert "The service is currently installed" in run("/usr/sbin/ZymHttpSrv", "-v").stdout

    manager = start_as_the_unit_does()
    try:
        assert manager.wait_for_status("running", 60), (manager.status_texts(), manager.output())
        assert wait_until(lambda: site_answers(81), 30), \
            f"the site on 127.0.0.1:81 did not answer; error log:\n{read_file(LOG_DIR + '/errorlog')}"
        outside = [address for address in local_addresses() if not address.startswith("127.")]
        for address in outside:
            with pytest.raises(OSError):
                socket.create_connection((address, 81), timeout=5).close()
        assert owner(LOG_DIR + "/errorlog")[:2] == ("zymhttpsrv", "zymhttpsrv")
        assert os.path.exists(STATE_DIR + "/zymhttpsrv.registry")
        # The start wrote back the values it had: the file is as shipped, so dpkg still sees
        # an untouched settings file.
        assert read_file(CONFIG) == shipped
        assert [name for name in os.listdir("/usr/lib/zymhttpsrv") if name not in ("ZymHttpSrv", "ZymHttpSrvGUI")] == []
    finally:
        stop(manager)

    # An administrator turns TLS on (in place: owner and mode stay); the next start makes
    # the key, for the service alone.
    with open(CONFIG, "r+") as config:
        text = config.read().replace("[GENERAL]\n", "[GENERAL]\nHTTPS=YES\n", 1)
        config.seek(0)
        config.write(text)
        config.truncate()
    manager = start_as_the_unit_does()
    try:
        assert manager.wait_for_status("running", 60), (manager.status_texts(), manager.output())
        assert wait_until(lambda: os.path.exists(STATE_DIR + "/zymhttpsrv-key.pem"), 30)
        assert owner(STATE_DIR + "/zymhttpsrv-key.pem") == ("zymhttpsrv", "zymhttpsrv", 0o600)
        assert os.path.exists(STATE_DIR + "/zymhttpsrv-cert.pem")
    finally:
        stop(manager)
    edited = read_file(CONFIG)
    assert "HTTPS=YES" in edited

    # An administrator sets the site's password as root; the service, as its own user, reads it
    # (the site speaks TLS now).
    password = "Packaged pass 9"
    result = subprocess.run(["/usr/sbin/ZymHttpSrv", "--set-password"], input=password + "\n", capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0, result
    assert owner(STATE_DIR + "/zymhttpsrv.passwd") == ("zymhttpsrv", "zymhttpsrv", 0o600)
    manager = start_as_the_unit_does()
    try:
        assert manager.wait_for_status("running", 60), (manager.status_texts(), manager.output())
        assert wait_until(lambda: site_status_over_tls(81, "GET", "/") == 401, 30), \
            f"the site did not ask for the password; error log:\n{read_file(LOG_DIR + '/errorlog')}"
        origin = {"Origin": "https://127.0.0.1:81"}
        assert site_status_over_tls(81, "POST", "/LOGIN", origin, "LOGINPW=wrong") == 401
        assert site_status_over_tls(81, "POST", "/LOGIN", origin, "LOGINPW=" + password.replace(" ", "+")) == 303, \
            read_file(LOG_DIR + "/errorlog")
    finally:
        stop(manager)

    # Installing again keeps the edited settings.
    run("dpkg", "-i", deb("zymhttpsrv"))
    assert read_file(CONFIG) == edited

    run("dpkg", "--purge", *PACKAGES)
    left = [path for path in (STATE_DIR, LOG_DIR, "/etc/zymhttpsrv", "/run/zymhttpsrv", PROGRAM_DIR, UNIT,
                              "/etc/systemd/system/ZymHttpProxyService.service", "/usr/sbin/ZymHttpSrv")
            if os.path.lexists(path)]
    assert left == []
    with pytest.raises(KeyError):
        pwd.getpwnam("zymhttpsrv")


def local_addresses():
    result = run("hostname", "-I", check=False)
    return result.stdout.split() if result.returncode == 0 else []
