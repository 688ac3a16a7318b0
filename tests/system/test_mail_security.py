"""Alert mail's connection security against the real Postfix peer: STARTTLS on a submission
port, TLS from the first byte, certificate checks against a test authority (never the
system's store), and the failures an administrator meets, each named with its stage and
reason in the test's output and the error log. Also the site's Send Test Mail and Send
Test Trap over HTTP."""

import email
import html
import re
import subprocess
import urllib.parse

import pytest

import httpclient
from conftest import free_tcp_port, wait_until, write_config
from peers.postfix import MailServer
from peers.snmptrapd import TrapReceiver


@pytest.fixture(scope="module")
def mail_server(tmp_path_factory):
    server = MailServer(tmp_path_factory.mktemp("mail"))
    server.start()
    yield server
    server.stop()


def mail_config(server, port, security, host="127.0.0.1", password=None):
    # SMTPS is a key of GENERAL; the security mode and the certificate check are MAIL's.
    general = "".join(line + "\n" for line in security.splitlines() if line.startswith("SMTPS="))
    mail = "".join(line + "\n" for line in security.splitlines() if not line.startswith("SMTPS="))
    return (f"[GENERAL]\nSMTPPort={port}\n{general}"
            f"[MAIL]\n{mail}Server={host}\nSender=Array One\nSenderMail=raid@example.net\n"
            f"Account={server.user}\nPassword={password or server.password}\n"
            "MailToName1=Ops\nMailAddr1=ops@example.net\nEvtLevel=2\n")


def run_test_mail(installation, ca_file):
    env = dict(installation.manager().env)
    env.pop("ZYM_CA_FILE", None)
    if ca_file:
        env["ZYM_CA_FILE"] = ca_file
    result = subprocess.run([installation.path("ZymHttpSrv"), "--test-alert", "mail"], env=env,
                            capture_output=True, text=True, timeout=180)
    assert "Sanitizer" not in result.stderr and "runtime error:" not in result.stderr, result.stderr[-4000:]
    return result


# (id, port attribute or "closed", settings lines, server name, CA file attribute or None,
#  sent, what the output must hold: a regular expression)
CASES = [
    ("starttls-verified-by-name", "submission_port", "SMTPSecurity=STARTTLS", "localhost", "ca_file", True,
     r"C: ehlo localhost\n(S: .*\n)+C: STARTTLS\nS: 220 .*\n\(TLS started\)\nC: ehlo localhost\n(S: .*\n)+"
     r"C: AUTH "),
    ("tls-verified-by-address", "tls_port", "SMTPSecurity=TLS", "127.0.0.1", "ca_file", True, r"S: 235 "),
    # Installations from before the check: SMTPS=YES alone takes any certificate.
    ("old-smtps-takes-any-certificate", "tls_port", "SMTPS=YES", "127.0.0.1", None, True, r"S: 235 "),
    ("self-signed-allowed", "self_signed_port", "SMTPSecurity=STARTTLS\nSMTPVerifyCert=NO", "127.0.0.1",
     "ca_file", True, r"\(TLS started\)"),
    ("self-signed-refused", "self_signed_port", "SMTPSecurity=STARTTLS", "127.0.0.1", "ca_file", False,
     r"Mail failed at TLS handshake: 127\.0\.0\.1:\d+: certificate not accepted: self-signed \("),
    ("unknown-authority", "submission_port", "SMTPSecurity=STARTTLS", "localhost", None, False,
     r"Mail failed at TLS handshake: 127\.0\.0\.1:\d+: certificate not accepted: "
     r"not issued by a trusted authority \("),
    # Trusted, but issued for mail.localtest only.
    ("name-mismatch", "self_signed_port", "SMTPSecurity=STARTTLS", "localhost", "self_signed_cert", False,
     r"certificate not accepted: issued for another name \("),
    ("address-mismatch", "self_signed_port", "SMTPSecurity=STARTTLS", "127.0.0.1", "self_signed_cert", False,
     r"certificate not accepted: not issued for the address 127\.0\.0\.1\n"),
    ("starttls-not-offered", "no_tls_port", "SMTPSecurity=STARTTLS", "127.0.0.1", "ca_file", False,
     r"C: QUIT\n(S: .*\n)*Mail failed at STARTTLS: the server does not offer it\n"),
    ("tls-against-plain-port", "plain_port", "SMTPSecurity=TLS", "127.0.0.1", "ca_file", False,
     r"Mail failed at TLS handshake: 127\.0\.0\.1:\d+: TLS protocol failure: "),
    ("plain-against-tls-port", "tls_port", "SMTPSecurity=NONE", "127.0.0.1", None, False,
     r"Mail failed at greeting: .*a server that expects TLS from the first byte says nothing"),
    ("closed-port", "closed", "SMTPSecurity=NONE", "127.0.0.1", None, False,
     r"Mail failed at connect: 127\.0\.0\.1:(\d+): Connection refused\n"),
    ("mistyped-mode", "submission_port", "SMTPSecurity=STARTLS", "127.0.0.1", "ca_file", False,
     r'Mail not sent: SMTPSecurity "STARTLS" is none of NONE, TLS and STARTTLS\n'),
]


@pytest.mark.parametrize("port_name,security,host,ca_name,sent,expected",
                         [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_test_mail_over_each_security_setting(installation, mail_server, port_name, security, host, ca_name, sent, expected):
    mail_server.set_mechanisms(["LOGIN", "PLAIN"])
    mail_server.clear_messages()
    port = free_tcp_port() if port_name == "closed" else getattr(mail_server, port_name)
    write_config(installation.program_dir, mail_config(mail_server, port, security, host))
    result = run_test_mail(installation, getattr(mail_server, ca_name) if ca_name else None)
    out = result.stdout
    assert result.returncode == (0 if sent else 1), (out, result.stderr)
    assert re.search(expected, out), out
    assert mail_server.password not in out, out
    if sent:
        message = email.message_from_bytes(mail_server.wait_for_messages(1, timeout=30)[0])
        assert "ESMTPSA" in message["Received"], message["Received"]
        assert message["Subject"].startswith("RaidAlert-TEST("), message["Subject"]
    else:
        # Nothing was said after a refusal before the login: no credentials left the client.
        if "Mail failed at login" not in out:
            assert "(credentials hidden)" not in out and "C: AUTH" not in out, out
        reason = re.search(r"^(Mail (failed at|not sent).*)$", out, re.M).group(1)
        assert reason in installation.errorlog(), installation.errorlog()[-2000:]
        assert mail_server.messages() == []


def site_post(port, path, fields):
    status_and_page = httpclient.post(port, path, urllib.parse.urlencode(fields), timeout=180)
    head, body = httpclient.split(status_and_page)
    return head, body.decode("latin-1")


@pytest.fixture
def site(installation):
    """Starts the service (no controllers needed for the site) once the caller has written
    its settings; yields the configuration port."""
    def start(settings, extra_env=None):
        port = free_tcp_port()
        write_config(installation.program_dir,
                     settings.replace("[GENERAL]\n", f"[GENERAL]\nHTTPPort={port}\nSNMPPort={free_tcp_port()}\n"
                                      "LogLevel=3\n", 1))
        installation.start(extra_env)
        assert httpclient.wait_for_port(port), f"the site never listened on {port}"
        return port
    return start


def test_site_test_mail_shows_the_refusal_and_logs_it(site, installation, mail_server):
    mail_server.set_mechanisms(["LOGIN"])
    mail_server.clear_messages()
    port = site(mail_config(mail_server, mail_server.submission_port, "SMTPSecurity=STARTTLS", "localhost",
                            password="not-the-password"), {"ZYM_CA_FILE": mail_server.ca_file})
    head, page = site_post(port, "/TESTMAIL", {"SENDTEST": "Send Test Mail"})
    assert " 200 " in head.splitlines()[0], head
    assert "Not sent: the test mail did not go out." in page, page
    assert re.search(r"S: 535 5\.7\.8 ", page), page
    assert "C: STARTTLS" in page and "(TLS started)" in page, page
    assert "not-the-password" not in page and "C: (credentials hidden)" in page, page
    assert "Mail failed at login: 535 " in installation.errorlog(), installation.errorlog()[-2000:]
    assert '<pre id="DETAILS"' in page and "white-space: pre-wrap" in page
    assert mail_server.messages() == []


def test_site_test_mail_escapes_what_the_server_says(site, installation, mail_server):
    mail_server.set_mechanisms(["LOGIN"])
    mail_server.clear_messages()
    port = site(mail_config(mail_server, mail_server.plain_port, "SMTPSecurity=NONE"))
    _, page = site_post(port, "/TESTMAIL", {"SENDTEST": "Send Test Mail"})
    assert "Sent: the mail server took the test mail." in page, page
    # The session is text in the page, never markup: its angle brackets arrive escaped.
    assert "C: MAIL FROM:&lt;raid@example.net&gt;" in page, page
    assert "<raid@example.net>" not in page
    mail_server.wait_for_messages(1, timeout=30)


def test_site_test_trap_names_the_destination_and_bytes(site, installation, tmp_path):
    with TrapReceiver(tmp_path / "traps") as receiver:
        port = site(f"[GENERAL]\nBindingIp=0.0.0.0\n[SNMP]\nTrapIp1=127.0.0.1\nTrapPort1={receiver.port}\n")
        _, page = site_post(port, "/TESTTRAP", {"SENDTEST": "Send Test Trap"})
        assert "Sent: the test trap went out to the addresses below." in page, page
        assert re.search(rf"ip1 \[127\.0\.0\.1\] port {receiver.port}: \d+ bytes sent: 30[0-9a-f]+", page, re.I), page
        trap = receiver.wait_for_traps(1, timeout=30)[0]
        assert dict(trap["bindings"])["1.3.6.1.2.1.1.1.0"].startswith("TEST: This is a test alert")


def test_site_test_trap_without_a_receiver_says_so(site):
    port = site("[GENERAL]\n")
    _, page = site_post(port, "/TESTTRAP", {"SENDTEST": "Send Test Trap"})
    assert "Not sent: no test trap went out." in page and "No trap receiver is configured." in page, page


# (posted security, posted box, stored SMTPSecurity, stored SMTPVerifyCert, note on the answer page)
FORM_CASES = [
    ("STARTTLS", "1", "STARTTLS", "YES", None),
    ("starttls", None, "STARTTLS", "NO", None),
    ("SSLBOX", None, "", "NO", None),
    ("NONE", "1", "NONE", "YES", None),
    ("SSL", "1", None, None, 'Not set: Connection Security "SSL" was refused: the connection security is one of '
                             "NONE, TLS and STARTTLS. The stored value stays."),
]


@pytest.mark.parametrize("posted,box,stored,verify,note", FORM_CASES)
def test_mail_form_stores_the_security_mode(site, installation, mail_server, posted, box, stored, verify, note):
    port = site("[GENERAL]\n[MAIL]\nSMTPSecurity=TLS\nSMTPVerifyCert=YES\n")
    fields = {"IP1": "127.0.0.1", "SMTPPORT": "587", "SMTPSEC": posted, "CFM": "1"}
    if box:
        fields["SMTPVERIFY"] = box
    _, page = site_post(port, "/MAILCFG", fields)
    assert "Mail Configuration Has Been Set" in page, page
    config = open(installation.path("zymhttpsrv.conf")).read()
    security = re.search(r"^SMTPSecurity=(.*)$", config, re.M)
    verified = re.search(r"^SMTPVerifyCert=(.*)$", config, re.M)
    assert security.group(1) == (stored if stored is not None else "TLS"), config
    assert verified.group(1) == (verify if verify is not None else "YES"), config
    if note:
        assert note in html.unescape(page), page
    form = httpclient.get(port, "/MailCfg.htm").decode("latin-1")
    selected = re.search(r'<option value="([A-Z]*)" selected>', form)
    assert selected and selected.group(1) == (security.group(1) or "SSLBOX"), form
    box_checked = re.search(r'id="SMTPVERIFY" value="1" checked', form) is not None
    assert box_checked == (verified.group(1) == "YES"), form


def test_mail_form_without_the_security_fields_leaves_them(site, installation):
    port = site("[GENERAL]\n[MAIL]\nSMTPSecurity=STARTTLS\nSMTPVerifyCert=NO\n")
    _, page = site_post(port, "/MAILCFG", {"IP1": "127.0.0.1", "SMTPPORT": "25", "CFM": "1"})
    assert "Mail Configuration Has Been Set" in page, page
    config = open(installation.path("zymhttpsrv.conf")).read()
    assert "SMTPSecurity=STARTTLS\n" in config and "SMTPVerifyCert=NO\n" in config, config
    assert wait_until(lambda: "Mail Configuration changed by" in installation.errorlog(), 30), \
        installation.errorlog()[-2000:]


SITE_PASSWORD = "Test alert 42"
PHONE = {"width": 390, "height": 844, "mobile": True}


@pytest.mark.browser
def test_test_alerts_by_keyboard_in_chromium_on_a_phone(site, installation, mail_server, tmp_path):
    """Logged in on a phone-sized screen, the test buttons are reached and pressed with the
    keyboard; the outcome pages fit the screen."""
    from browser import drive

    mail_server.set_mechanisms(["PLAIN"])
    mail_server.clear_messages()
    with TrapReceiver(tmp_path / "traps") as receiver:
        settings = (mail_config(mail_server, mail_server.submission_port, "SMTPSecurity=STARTTLS", "localhost")
                    + f"[SNMP]\nTrapIp1=127.0.0.1\nTrapPort1={receiver.port}\n")
        result = subprocess.run([installation.path("ZymHttpSrv"), "--set-password"],
                                input=(SITE_PASSWORD + "\n").encode(), capture_output=True, timeout=60)
        assert result.returncode == 0, result.stderr
        port = site(settings, {"ZYM_CA_FILE": mail_server.ca_file})
        base = f"http://127.0.0.1:{port}"
        width = "[window.innerWidth, document.documentElement.scrollWidth]"
        results = drive([
            {"device": PHONE},
            {"goto": base + "/MailCfg.htm"},
            {"fill": "#LOGINPW", "value": SITE_PASSWORD},
            {"press": "Enter"},
            {"goto": base + "/MailCfg.htm"},
            {"eval": width},
            # The button is a real one: keyboard focus lands on it and Enter sends.
            {"focus": "#SENDTESTMAIL"},
            {"eval": "document.activeElement.id + ' ' + document.activeElement.tagName"},
            {"press": "Enter"},
            {"text": "#OUTCOME"},
            {"text": "#DETAILS"},
            {"eval": width},
            {"axe": None},
            {"goto": base + "/SnmpCfg.htm"},
            {"focus": "#SENDTESTTRAP"},
            {"press": "Enter"},
            {"text": "#OUTCOME"},
            {"text": "#DETAILS"},
            {"eval": width},
        ], timeout=300)
        mail_page_width, focused, outcome, details, mail_result_width = results[5], results[7], results[9], \
            results[10], results[11]
        serious = [f"{v['impact']} {v['id']} at {v['targets'][:5]}" for v in results[12]
                   if v["impact"] in ("serious", "critical")]
        trap_outcome, trap_details, trap_result_width = results[16], results[17], results[18]
        assert focused == "SENDTESTMAIL INPUT", focused
        assert not serious, serious
        assert outcome == "Sent: the mail server took the test mail.", (outcome, details)
        assert re.search(r"^S: 250 2\.0\.0 Ok: queued as ", details, re.M), details
        assert "C: STARTTLS" in details and "C: (credentials hidden)" in details, details
        assert mail_server.password not in details and SITE_PASSWORD not in details
        for where, (shown, drawn) in (("mail page", mail_page_width), ("mail outcome", mail_result_width),
                                      ("trap outcome", trap_result_width)):
            assert shown == PHONE["width"] and drawn <= shown, f"{where}: {drawn} px drawn on {shown} px"
        assert trap_outcome == "Sent: the test trap went out to the addresses below.", (trap_outcome, trap_details)
        assert re.search(rf"ip1 \[127\.0\.0\.1\] port {receiver.port}: \d+ bytes sent: ", trap_details), trap_details
        receiver.wait_for_traps(1, timeout=30)
        mail_server.wait_for_messages(1, timeout=30)
