"""The configuration site's login: a password set with --set-password turns it on; then
pages need a session, posts need the session's form token and must come from the site's own
pages, and a page of another site cannot change a setting, with or without login."""

import http.server
import os
import re
import stat
import subprocess
import threading

import pytest

import httpclient
from browser import drive
from conftest import free_tcp_port, read_file, wait_until, write_config

PASSWORD = "Correct horse 7"


def set_password(installation, text):
    return subprocess.run([installation.path("ZymHttpSrv"), "--set-password"], input=text.encode(),
                          capture_output=True, timeout=60)


def request(port, method, path, headers=None, body=""):
    """One exchange with the site as 127.0.0.1:port; returns (status line, head, body text)."""
    lines = [f"{method} {path} HTTP/1.1", f"Host: 127.0.0.1:{port}"]
    lines += [f"{name}: {value}" for name, value in (headers or {}).items()]
    if method == "POST":
        lines += ["Content-Type: application/x-www-form-urlencoded", f"Content-Length: {len(body.encode())}"]
    raw = httpclient.exchange(port, ("\r\n".join(lines) + "\r\n\r\n" + body).encode())
    head, answer = httpclient.split(raw)
    return head.split("\r\n", 1)[0], head, answer.decode("utf-8", "replace")


def settings(installation):
    return read_file(installation.path("zymhttpsrv.conf"))


@pytest.fixture
def guarded_site(installation):
    """The service with a site password set on standard input; yields (port, installation)."""
    port = free_tcp_port()
    write_config(installation.program_dir,
                 f"[GENERAL]\nHTTPPort={port}\nSNMPPort={free_tcp_port()}\nBindingIp=127.0.0.1\n"
                 "[MAIL]\nServer=mx.before.example\n")
    result = set_password(installation, PASSWORD + "\n")
    assert result.returncode == 0, result.stderr
    installation.start()
    assert httpclient.wait_for_port(port), installation.errorlog()
    yield port, installation


def test_set_password_refuses_an_empty_one_and_keeps_only_a_hash(installation):
    for empty in ("", "\n"):
        result = set_password(installation, empty)
        assert result.returncode != 0, (empty, result.stdout)
        assert result.stderr, "the refusal says why on standard error"
    assert not os.path.exists(installation.path("zymhttpsrv.passwd"))
    assert set_password(installation, PASSWORD + "\n").returncode == 0
    path = installation.path("zymhttpsrv.passwd")
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    record = read_file(path)
    assert PASSWORD not in record
    assert re.fullmatch(r"pbkdf2-sha256\$(\d+)\$[0-9a-f]{32}\$[0-9a-f]{64}\n", record), record
    assert int(record.split("$")[1]) >= 100000


def test_login_post_and_logout(guarded_site):
    port, installation = guarded_site
    origin = {"Origin": f"http://127.0.0.1:{port}"}

    status, _, page = request(port, "GET", "/")
    assert " 401 " in status, status
    assert 'name="LOGINPW"' in page and "ZYMHTTP Configuration" not in page
    status, _, page = request(port, "GET", "/MailCfg.htm")
    assert " 401 " in status and "mx.before.example" not in page
    # Scripts that name no origin cannot post at all once login is on.
    status, _, _ = request(port, "POST", "/MAILCFG", body="CFM=1&IP1=script.example")
    assert " 403 " in status, status

    status, _, page = request(port, "POST", "/LOGIN", origin, "LOGINPW=wrong")
    assert " 401 " in status and "Wrong password" in page, (status, page)
    assert wait_until(lambda: "Failed login from [127.0.0.1]" in installation.errorlog()), installation.errorlog()

    password = PASSWORD.replace(" ", "+")
    status, head, _ = request(port, "POST", "/LOGIN", origin, f"LOGINPW={password}")
    assert " 303 " in status, status
    cookie_line = next(line for line in head.split("\r\n") if line.startswith("Set-Cookie: "))
    match = re.fullmatch(r"Set-Cookie: ZymSession=([0-9a-f]{32}); Path=/; HttpOnly; SameSite=Strict", cookie_line)
    assert match, cookie_line
    session = {"Cookie": f"ZymSession={match.group(1)}"}

    status, _, page = request(port, "GET", "/MailCfg.htm", session)
    assert " 200 " in status and "mx.before.example" in page, status
    token = re.search(r'name="CSRFTOKEN" value="([0-9a-f]{32})"', page).group(1)
    status, _, page = request(port, "GET", "/title.htm", session)
    assert 'action="LOGOUT"' in page and "password.htm" in page

    # The session's token but another site's page: refused, nothing stored.
    foreign = {**session, "Origin": f"http://127.0.0.1:{port + 100}"}
    status, _, _ = request(port, "POST", "/MAILCFG", foreign, f"CSRFTOKEN={token}&CFM=1&IP1=evil.example")
    assert " 403 " in status, status
    # The site's own origin without the token: refused as well.
    status, _, _ = request(port, "POST", "/MAILCFG", {**session, **origin}, "CFM=1&IP1=evil.example")
    assert " 403 " in status, status
    assert "evil.example" not in settings(installation)

    status, _, page = request(port, "POST", "/MAILCFG", {**session, **origin},
                              f"CSRFTOKEN={token}&CFM=1&IP1=mail.after.example")
    assert " 200 " in status and "Mail Configuration Has Been Set" in page, (status, page)
    assert "Server=mail.after.example\n" in settings(installation)

    status, head, _ = request(port, "POST", "/LOGOUT", {**session, **origin}, f"CSRFTOKEN={token}")
    assert " 303 " in status and "Max-Age=0" in head, head
    status, _, page = request(port, "GET", "/MailCfg.htm", session)
    assert " 401 " in status and "session has ended" in page, status


def test_open_site_on_the_network_says_so(installation):
    port = free_tcp_port()
    write_config(installation.program_dir, f"[GENERAL]\nHTTPPort={port}\nSNMPPort={free_tcp_port()}\nBindingIp=0.0.0.0\n")
    installation.start()
    assert httpclient.wait_for_port(port), installation.errorlog()
    assert wait_until(lambda: "reachable from other hosts without a login" in installation.errorlog()), \
        installation.errorlog()
    _, _, page = request(port, "GET", "/title.htm")
    assert "without a login" in page and "--set-password" in page
    # Without a password the site stays open, and scripts that name no origin still post.
    status, _, page = request(port, "POST", "/MAILCFG", body="CFM=1&IP1=script.example")
    assert " 200 " in status and "Mail Configuration Has Been Set" in page
    status, _, _ = request(port, "POST", "/MAILCFG", {"Origin": "http://attacker.example"},
                           "CFM=1&IP1=evil.example")
    assert " 403 " in status, status
    assert "evil.example" not in settings(installation)


class AttackerPage(http.server.BaseHTTPRequestHandler):
    """Serves one page that posts the mail form to the site as soon as it loads."""
    target = ""

    def do_GET(self):
        page = (f'<html><body><iframe name="sink"></iframe>'
                f'<form id="f" method="POST" action="{self.target}" target="sink">'
                '<input name="CFM" value="1"><input name="IP1" value="evil.example"></form>'
                '<script>let posts = 0; document.querySelector("iframe").onload = () => { posts++; };'
                'document.getElementById("f").submit();</script></body></html>').encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)

    def log_message(self, *args):
        pass


@pytest.fixture
def attacker():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), AttackerPage)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()


@pytest.mark.browser
@pytest.mark.parametrize("login", [False, True], ids=["open-site", "logged-in"])
def test_page_of_another_origin_cannot_change_a_setting(installation, attacker, login):
    port = free_tcp_port()
    write_config(installation.program_dir,
                 f"[GENERAL]\nHTTPPort={port}\nSNMPPort={free_tcp_port()}\nBindingIp=127.0.0.1\n"
                 "[MAIL]\nServer=mx.before.example\n")
    if login:
        assert set_password(installation, PASSWORD + "\n").returncode == 0
    installation.start()
    assert httpclient.wait_for_port(port), installation.errorlog()
    site = f"http://127.0.0.1:{port}"
    AttackerPage.target = site + "/MAILCFG"
    steps = []
    if login:
        # The browser holds a live session of the site when it opens the other page.
        steps += [{"goto": site + "/"}, {"fill": "#LOGINPW", "value": PASSWORD}, {"submit": "input[type=submit]"},
                  {"eval": "document.title"}]
    steps += [{"goto": f"http://127.0.0.1:{attacker.server_address[1]}/"}, {"until": "posts > 0"}]
    results = drive(steps)
    if login:
        assert results[3] == "ZYMHTTP Configuration", results
    assert results[-1] is True, "the other page's post never came back"
    assert wait_until(lambda: "Refused a cross-site post to [/MAILCFG]" in installation.errorlog()), \
        installation.errorlog()
    assert "Server=mx.before.example\n" in settings(installation)
    assert "evil.example" not in settings(installation)
