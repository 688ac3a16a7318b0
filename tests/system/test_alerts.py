"""Alerts for controller events reach real peers: a Postfix server with each login method,
plain and over TLS, and net-snmp's snmptrapd; controller-built traps arrive unchanged."""

import email
import re
import subprocess

import pytest

import httpclient
from conftest import free_tcp_port, read_file, wait_until, write_config
from peers.postfix import MailServer
from peers.snmptrapd import DatagramSink, TrapReceiver
from simulator import Simulator

LOG_RECORD = re.compile(r'\d{4}-\d\d-\d\d \d\d:\d\d:\d\d "(ERROR        |WARNING      |INFORMATIONAL2?)" ')


def start_service(installation, settings, simulator_profile=None, ports=(0, 1)):
    write_config(installation.program_dir,
                 f"[GENERAL]\nHTTPPort={free_tcp_port()}\nSNMPPort={free_tcp_port()}\nEventPollingInterval=1\n"
                 "EventLog=eventlog\nLogLevel=4\n" + settings)
    manager = installation.manager()
    simulator = Simulator(manager.env, simulator_profile).start(ports)
    installation.simulators = getattr(installation, "simulators", []) + [simulator]
    manager.start()
    assert manager.wait_for_status("running", 60), installation.errorlog()
    assert wait_until(lambda: f"EventServer: Controller[{len(ports) - 1}] is starting." in installation.errorlog(),
                      10)
    return simulator, manager


@pytest.fixture(autouse=True)
def stop_simulators(installation):
    yield
    for simulator in getattr(installation, "simulators", []):
        simulator.stop()


@pytest.fixture(scope="module")
def mail_server(tmp_path_factory):
    server = MailServer(tmp_path_factory.mktemp("mail"))
    server.start()
    yield server
    server.stop()


def mail_settings(server, tls, extra=""):
    return (f"SMTPPort={server.tls_port if tls else server.plain_port}\nSMTPS={'YES' if tls else 'NO'}\n"
            "[MAIL]\nServer=127.0.0.1\nSender=Array One\nSenderMail=raid@example.net\n"
            f"Account={server.user}\nPassword={server.password}\n"
            "MailToName1=Ops\nMailAddr1=ops@example.net\nEvtLevel=2\n"
            "MailToName2=Info\nMailAddr2=info@example.net\nEvtLevel2=4\n"
            "MailToName3=Urgent only\nMailAddr3=urgent@example.net\nEvtLevel3=1\n" + extra)


@pytest.mark.parametrize("tls", [False, True], ids=["plain", "tls"])
@pytest.mark.parametrize("method", ["LOGIN", "PLAIN", "CRAM-MD5", "NTLM"])
def test_alert_mail_with_each_login(installation, mail_server, method, tls):
    mail_server.set_mechanisms([method])
    mail_server.clear_messages()
    simulator, _ = start_service(installation, mail_settings(mail_server, tls))
    simulator.control("event", 0, 3, 8, 0, "Disk7")  # PCI Parity Error: serious
    mails = mail_server.wait_for_messages(2, timeout=20)
    assert f"sasl_method={method}".lower() in mail_server.maillog().lower()
    # One session, two recipients admitted by their thresholds; Postfix files one copy each.
    assert sorted(email.message_from_bytes(m)["X-Original-To"] for m in mails) == \
        ["info@example.net", "ops@example.net"]
    message = email.message_from_bytes(mails[0])
    assert message["From"] == "Array One<raid@example.net>"
    assert message["To"] == "Ops<ops@example.net>,Info<info@example.net>"
    assert message["Cc"] == ""
    assert re.fullmatch(r"RaidAlert-SERIOUS\(.*\)", message["Subject"]), message["Subject"]
    assert re.fullmatch(r"(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d+ \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d\d00",
                        message["Date"]), message["Date"]
    assert message["Content-type"] == "text/plain; charset=US-ASCII"
    assert ("ESMTPSA" if tls else "ESMTPA") in message["Received"]
    body = message.get_payload()
    assert re.fullmatch(r"\[RAID-SYSTEM ALARM\]\r?\n\S+  \S+ Controller#1\(.+\) Disk7 PCI Parity Error\r?\n?", body), \
        repr(body)
    assert wait_until(lambda: "Send mail ok." in installation.errorlog(), 5)


def test_no_mail_without_a_recipient_whose_threshold_admits(installation, mail_server):
    mail_server.set_mechanisms(["LOGIN"])
    mail_server.clear_messages()
    simulator, _ = start_service(installation, mail_settings(mail_server, False))
    simulator.control("event", 0, 6, 8, 4, "admin")  # HTTP Log In: informational, recipient 2 only
    mails = mail_server.wait_for_messages(1, timeout=20)
    assert [email.message_from_bytes(m)["X-Original-To"] for m in mails] == ["info@example.net"]
    assert email.message_from_bytes(mails[0])["Subject"].startswith("RaidAlert-INFORMATIONAL(")


def test_mail_the_server_refuses_is_logged_as_failed(installation, mail_server):
    mail_server.set_mechanisms(["LOGIN"])
    mail_server.clear_messages()
    # Without an account the service sends without logging in, and Postfix relays only for
    # authenticated clients: every recipient is refused, then DATA.
    settings = mail_settings(mail_server, False).replace(f"Account={mail_server.user}\n", "Account=\n")
    simulator, _ = start_service(installation, settings)
    simulator.control("event", 0, 3, 8, 0, "Disk7")
    assert wait_until(lambda: re.search(r"Send mail failed: 5\d\d ", installation.errorlog()), 20), \
        installation.errorlog()[-2000:]
    assert "Send mail ok." not in installation.errorlog()
    assert mail_server.messages() == []
    # Which recipient Postfix refused and why, and the stage the mail failed at.
    assert re.search(r"Mail recipient refused: ops@example\.net: 55\d ", installation.errorlog()), \
        installation.errorlog()[-2000:]
    assert re.search(r"Mail failed at data: 5\d\d ", installation.errorlog()), installation.errorlog()[-2000:]


def test_wrong_password_is_logged(installation, mail_server):
    mail_server.set_mechanisms(["PLAIN", "CRAM-MD5"])
    mail_server.clear_messages()
    settings = mail_settings(mail_server, False).replace(f"Password={mail_server.password}", "Password=wrong")
    simulator, _ = start_service(installation, settings)
    simulator.control("event", 0, 1, 4, 0, "RS0")
    assert wait_until(lambda: "Failed to login to SMTP server, check account and password!!\n"
                      in installation.errorlog(), 20), installation.errorlog()[-2000:]
    assert mail_server.messages() == []
    # The server's own refusal follows the long-standing line.
    assert re.search(r"Failed to login to SMTP server, check account and password!!\n.*"
                     r"Mail failed at login: 535 5\.7\.8 ", installation.errorlog()), installation.errorlog()[-2000:]
    # No record is glued onto the one before it: every line is one record.
    stray = [line for line in installation.errorlog().splitlines()
             if not LOG_RECORD.match(line) or LOG_RECORD.search(line, 1)]
    assert stray == [], stray


def test_unreachable_mail_server_is_named_with_the_reason(installation, mail_server):
    closed = free_tcp_port()  # nothing listens there
    settings = mail_settings(mail_server, False).replace(f"SMTPPort={mail_server.plain_port}\n",
                                                         f"SMTPPort={closed}\n")
    simulator, _ = start_service(installation, settings)
    simulator.control("event", 0, 1, 4, 0, "RS0")
    assert wait_until(lambda: f"Mail failed at connect: 127.0.0.1:{closed}: Connection refused"
                      in installation.errorlog(), 20), installation.errorlog()[-2000:]
    assert "Failed to connect to SMTP server!!\n" in installation.errorlog()
    # The mail page says so too.
    site_port = int(re.search(r"HTTPPort=(\d+)", read_file(installation.path("zymhttpsrv.conf"))).group(1))
    page = httpclient.get(site_port, "/MailCfg.htm").decode("latin-1")
    assert re.search(r"No alert mail has been sent since the service started\. \d+ mails? ha(s|ve) failed since;",
                     page), page
    assert f"at connect: 127.0.0.1:{closed}: Connection refused." in page, page


def test_tls_mismatch_is_named_as_a_handshake_failure(installation, mail_server):
    # Implicit TLS asked of Postfix's plain port: its greeting is no TLS record.
    mail_server.clear_messages()
    settings = mail_settings(mail_server, False).replace("SMTPS=NO\n", "SMTPS=YES\n")
    simulator, _ = start_service(installation, settings)
    simulator.control("event", 0, 1, 4, 0, "RS0")
    assert wait_until(lambda: f"Mail failed at TLS handshake: 127.0.0.1:{mail_server.plain_port}: "
                      in installation.errorlog(), 30), installation.errorlog()[-2000:]
    assert mail_server.messages() == []


def test_snmp_v1_trap_reaches_snmptrapd(installation, tmp_path):
    with TrapReceiver(tmp_path / "traps") as receiver:
        simulator, _ = start_service(
            installation, f"BindingIp=0.0.0.0\n[SNMP]\nEvtLevel=3\nTrapIp1=127.0.0.1\nTrapPort1={receiver.port}\n")
        simulator.control("event", 0, 1, 4, 0, "RaidSet9")  # RaidSet Degraded: urgent
        simulator.control("event", 0, 6, 8, 4, "admin")  # informational: above the threshold
        simulator.control("event", 0, 2, 11, 0, "Vol3")  # Volume Degraded
        traps = receiver.wait_for_traps(2, timeout=20)
        assert [t["specific"] for t in traps] == [1 * 128 + 4, 2 * 128 + 11]
        trap = traps[0]
        assert trap["enterprise"] == "1.3.6.1.4.1.59203.1.1"
        assert trap["generic"] == 6
        assert trap["community"] == "public"
        bindings = dict(trap["bindings"])
        assert list(bindings) == ["1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.4.0", "1.3.6.1.2.1.1.5.0",
                                  "1.3.6.1.2.1.1.6.0"]
        assert re.fullmatch(r"\S+  \S+ Controller#1\(.+\) RaidSet9 RaidSet Degraded\n", bindings["1.3.6.1.2.1.1.1.0"])
        assert bindings["1.3.6.1.2.1.1.5.0"] == "demo-array"
        assert bindings["1.3.6.1.2.1.1.6.0"] == "Lab rack 1"
        assert bindings["1.3.6.1.2.1.1.4.0"] == "storage admin"
        assert wait_until(lambda: "specific=132 Msg = " in installation.errorlog(), 5)
        assert len(receiver.traps()) == 2


def run_test_alert(installation, kind):
    return subprocess.run([installation.path("ZymHttpSrv"), "--test-alert", kind], env=installation.manager().env,
                          capture_output=True, text=True, timeout=120)


def test_test_alert_mail_shows_the_session_and_arrives(installation, mail_server):
    mail_server.set_mechanisms(["LOGIN"])
    mail_server.clear_messages()
    write_config(installation.program_dir, "[GENERAL]\n" + mail_settings(mail_server, False))
    result = run_test_alert(installation, "mail")
    assert result.returncode == 0, (result.stdout, result.stderr)
    out = result.stdout
    assert out.startswith("S: 220 "), out
    assert "C: AUTH LOGIN\n" in out and "C: (credentials hidden)\n" in out and "S: 235 " in out, out
    assert mail_server.password not in out and mail_server.user not in out.replace("S: ", ""), out
    assert out.endswith("The mail server took the test mail.\n"), out
    mails = mail_server.wait_for_messages(1, timeout=20)
    message = email.message_from_bytes(mails[0])
    assert message["Subject"].startswith("RaidAlert-TEST("), message["Subject"]
    assert "TEST: This is a test alert" in message.get_payload()


def test_test_alert_mail_says_why_it_failed(installation, mail_server):
    mail_server.set_mechanisms(["LOGIN"])
    settings = mail_settings(mail_server, False).replace(f"Password={mail_server.password}", "Password=wrong")
    write_config(installation.program_dir, "[GENERAL]\n" + settings)
    result = run_test_alert(installation, "mail")
    assert result.returncode == 1, (result.stdout, result.stderr)
    assert re.search(r"^S: 535 5\.7\.8 ", result.stdout, re.M), result.stdout
    assert result.stdout.endswith("The test mail was not sent.\n"), result.stdout
    assert "Mail failed at login: 535 " in installation.errorlog()
    assert run_test_alert(installation, "pager").returncode == 2


def test_test_alert_trap_names_where_it_went_and_arrives(installation, tmp_path):
    with TrapReceiver(tmp_path / "traps") as receiver:
        write_config(installation.program_dir,
                     f"[GENERAL]\nBindingIp=0.0.0.0\n[SNMP]\nTrapIp1=127.0.0.1\nTrapPort1={receiver.port}\n")
        result = run_test_alert(installation, "trap")
        assert result.returncode == 0, (result.stdout, result.stderr)
        assert re.fullmatch(rf"ip1 \[127\.0\.0\.1\] port {receiver.port}: \d+ bytes sent: 30[0-9a-f]+\n",
                            result.stdout, re.I), result.stdout
        trap = receiver.wait_for_traps(1, timeout=20)[0]
        assert dict(trap["bindings"])["1.3.6.1.2.1.1.1.0"].startswith("TEST: This is a test alert")


V3_PROFILE = """[controller0]
kind = miniport
port = 0
model = ZYM-1880
serial = Z1880V3001
mac = 00-1B-4D-33-33-01
hardware_class = 3
generation = 3
ipv6 = 1
community = public
sysname = v3-array
"""


def test_controller_built_trap_arrives_unchanged(installation, tmp_path):
    profile = tmp_path / "v3.conf"
    profile.write_text(V3_PROFILE)
    with DatagramSink() as sink, TrapReceiver(tmp_path / "traps") as v1_receiver:
        simulator, _ = start_service(
            installation, f"[SNMP]\nEnableV3Trap=YES\nEvtLevel=4\nTrapIp1=127.0.0.1\nTrapPort1={v1_receiver.port}\n",
            str(profile), ports=(0,))
        simulator.control("snmptrap", 0, 1, "127.0.0.1", sink.port, 3, 1)
        head = int(simulator.control("event", 0, 2, 11, 0, "VolumeV3").split()[-1])
        datagrams = sink.wait_for(1, timeout=20)
        expected = simulator.control("trap", 0, (head - 1) % 256).split()[-1]
        assert datagrams[0].hex().upper() == expected.upper()
        # Above the controller's own threshold: neither its trap nor ours.
        simulator.control("event", 0, 6, 8, 4, "admin")
        assert wait_until(lambda: "admin HTTP Log In" in open(installation.path("eventlog")).read(), 10)
        assert len(sink.datagrams()) == 1
        assert v1_receiver.traps() == []
