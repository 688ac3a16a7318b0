"""The settings forms against the running service: values that cannot be stored are refused
with a reason on the answer page and leave the settings file alone, the stored mail password
never comes back in a page, every stored change is logged with the client's address, and the
files holding secrets are their owner's only."""

import html
import os
import re
import stat

import pytest

import httpclient
from conftest import free_tcp_port, read_file, wait_until, write_config

PASSWORD = "Pa55-w0rd&<secret>"
PAGES = ("/", "/title.htm", "/cfgitem.htm", "/ctrllist.htm", "/GenCfg.htm", "/MailCfg.htm", "/SnmpCfg.htm",
         "/rescandevice.htm", "/collectsupportdata.htm")


@pytest.fixture
def service(installation):
    """The service with a settings file and a generated-key file left readable by everyone;
    yields (installation, manager, configuration port)."""
    port = free_tcp_port()
    write_config(installation.program_dir,
                 f"[GENERAL]\nHTTPPort={port}\nSNMPPort={free_tcp_port()}\nBindingIp=0.0.0.0\nSMTPPort=25\n"
                 "[MAIL]\nServer=mx.example\nMailAddr1=admin@example.net\n"
                 "[SNMP]\nTrapIp1=10.0.0.9\nTrapPort1=1162\n")
    with open(installation.path("zymhttpsrv-key.pem"), "w") as key:
        key.write("not a real key\n")
    for name in ("zymhttpsrv.conf", "zymhttpsrv-key.pem"):
        os.chmod(installation.path(name), 0o644)
    manager = installation.start()
    assert httpclient.wait_for_port(port), installation.errorlog()
    yield installation, manager, port


def settings(installation):
    return read_file(installation.path("zymhttpsrv.conf"))


def post(port, path, body):
    head, answer = httpclient.split(httpclient.post(port, path, body))
    assert head.startswith("HTTP/1.1 200 OK"), head
    return answer.decode("latin-1")


def mode(installation, name):
    return stat.S_IMODE(os.stat(installation.path(name)).st_mode)


def test_secret_files_are_owner_only_after_start(service):
    installation, _, port = service
    assert mode(installation, "zymhttpsrv.conf") == 0o600
    assert mode(installation, "zymhttpsrv-key.pem") == 0o600
    log = installation.errorlog()
    for name in ("zymhttpsrv.conf", "zymhttpsrv-key.pem"):
        lines = [line for line in log.splitlines() if name in line and "readable by other users" in line]
        assert len(lines) == 1, (name, log)
        assert "(mode 0644); it is now 0600" in lines[0], lines[0]
    # A save keeps the file owner-only.
    post(port, "/SNMPCFG", "CFM=0&SNMPCOMM=private")
    assert "Community=private\n" in settings(installation)
    assert mode(installation, "zymhttpsrv.conf") == 0o600


def stored_anywhere(text, settings_text):
    """True when a setting's value is text or has it as one of its parts ("10.0.300.1" has
    "300"); the free ports the test drew ("30031") are not matched by a part of them."""
    values = [line.split("=", 1)[1] for line in settings_text.splitlines() if "=" in line]
    return any(text in v if "." in text else text in re.split(r"[^0-9A-Za-z@]+", v) for v in values)


def test_bad_values_are_refused_with_a_reason(service):
    installation, _, port = service
    before = settings(installation)

    page = post(port, "/MAILCFG", "CFM=1&IP1=mx.example&SMTPPORT=abc&MA1=bad%40%40example&MN1=Admin")
    assert "Mail Configuration Has Been Set" in page, page
    for refusal in ('Not set: SMTP Port# "abc" was refused: a port is a number from 1 to 65535.',
                    'Not set: Mail Address of MailTo Name1 "bad@@example" was refused: a mail address has one @'):
        assert html.escape(refusal) in page, (refusal, page)

    page = post(port, "/SNMPCFG", "CFM=0&IP11=10&IP12=0&IP13=300&IP14=1&TRAPPORT1=abc&SNMPCOMM=public")
    assert "SNMP Configuration Has Been Set" in page, page
    for refusal in ('Not set: SNMP Trap IP Address #1 part 3 "300" was refused: an address part is a number '
                    'from 0 to 255.',
                    'Not set: Port# of SNMP Trap IP Address #1 "abc" was refused: a port is a number from 1 to 65535.'):
        assert html.escape(refusal) in page, (refusal, page)

    page = post(port, "/GENCFG", "CFM=0&SNMPPORT=abc&BINDINGIP=10.0.0.300")
    assert "General Configuration Has Been Set" in page, page
    assert html.escape('Not set: SNMP Proxy Port "abc" was refused') in page, page
    assert html.escape('Not set: Binding IP Address "10.0.0.300" was refused') in page, page

    # None of the refused values was stored; what was valid was.
    after = settings(installation)
    for line in ("SMTPPort=25", "MailAddr1=admin@example.net", "TrapIp1=10.0.0.9", "TrapPort1=1162",
                 "BindingIp=0.0.0.0", "MailToName1=Admin"):
        assert line + "\n" in after, (line, after)
    for text in ("abc", "bad@@example", "300", "10.0.0.300"):
        assert not stored_anywhere(text, after), (text, after)
    assert before != after


def test_password_never_comes_back_in_a_page(service):
    installation, manager, port = service
    encoded = "".join(c if c.isalnum() else "%%%02X" % ord(c) for c in PASSWORD)
    answer = post(port, "/MAILCFG", f"CFM=1&IP1=mx.example&SAC=raid&SPW={encoded}")
    assert "Mail Configuration Has Been Set" in answer
    assert f"Password={PASSWORD}\n" in settings(installation)

    forms = {}
    for path in PAGES:
        head, body = httpclient.split(httpclient.get(port, path))
        assert head.startswith("HTTP/1.1 200 OK"), (path, head)
        text = body.decode("latin-1")
        forms[path] = text
        for shown in (PASSWORD, html.escape(PASSWORD), "Pa55-w0rd"):
            assert shown not in text, (path, shown)
    assert 'name="SPW" id="SPW" size="16" value=""' in forms["/MailCfg.htm"]
    assert "A password is set; leave the field empty to keep it." in forms["/MailCfg.htm"]
    assert "Pa55-w0rd" not in answer

    # Posting the page back as shown (password field empty) keeps the password.
    post(port, "/MAILCFG", "CFM=1&IP1=other.example&SAC=raid&SPW=")
    stored = settings(installation)
    assert "Server=other.example\n" in stored and f"Password={PASSWORD}\n" in stored, stored

    # The change is logged with the client and the key names, never the password.
    assert wait_until(lambda: "Mail Configuration changed by [127.0.0.1]: MAIL.Server" in installation.errorlog(),
                      10), installation.errorlog()
    assert manager.wait_for_record("Mail Configuration changed by [127.0.0.1]:", 10), "no system log record"
    log = installation.errorlog()
    first = [line for line in log.splitlines() if "changed by [127.0.0.1]" in line][0]
    assert "MAIL.Password" in first and "MAIL.Account" in first, first
    assert "Pa55-w0rd" not in log
    # The records so far, taken under the manager's lock.
    records = []
    manager.wait_for(lambda _, received: records.extend(received) is None, 0)
    assert any("changed by [127.0.0.1]" in record for record in records), records
    assert not any("Pa55-w0rd" in record for record in records), records
