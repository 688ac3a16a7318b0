"""Alert mails that could not go out at once: the outbox keeps them in its spool and tries
them again on its schedule (scaled down here with ZYM_MAIL_TIME_SCALE, so a minute of the
schedule passes in a second), through a restart of the service; a mail refused for good is
kept as failed; the mail page lists what waits and retries or discards it. Repeated events
are grouped into one mail when the mail page asks for it."""

import email
import os
import re
import stat
import urllib.parse

import pytest

import httpclient
from conftest import free_tcp_port, read_file, wait_until, write_config
from peers.postfix import MailServer
from simulator import Simulator

# One minute of the retry schedule and of the grouping window lasts one second.
FAST = {"ZYM_MAIL_TIME_SCALE": "60"}
SUBJECT = re.compile(r"RaidAlert-SERIOUS\([^)]*\)")


@pytest.fixture(scope="module")
def mail_server(tmp_path_factory):
    server = MailServer(tmp_path_factory.mktemp("outbox-mail"), mechanisms=["LOGIN"])
    server.start()
    yield server
    server.stop()


@pytest.fixture
def postfix(mail_server):
    """The module's Postfix, running and with an empty mailbox; running again afterwards."""
    mail_server.clear_messages()
    yield mail_server
    if not os.path.exists(os.path.join(mail_server.dir, "queue", "pid", "master.pid")) or \
            not _listening(mail_server):
        mail_server.resume()


def _listening(server):
    try:
        httpclient.exchange(server.plain_port, b"QUIT\r\n", timeout=2)
        return True
    except OSError:
        return False


class Service:
    """The service in front of one simulated controller, with the mail settings given."""

    def __init__(self, installation, settings, env=FAST):
        self.installation = installation
        self.site_port = free_tcp_port()
        write_config(installation.program_dir,
                     f"[GENERAL]\nHTTPPort={self.site_port}\nSNMPPort={free_tcp_port()}\n"
                     "EventPollingInterval=1\nEventLog=eventlog\nLogLevel=4\n" + settings)
        self.env = env
        self.manager = installation.manager(env)
        self.simulator = Simulator(self.manager.env).start((0,))
        self.start_manager(self.manager)

    def start_manager(self, manager):
        manager.start()
        assert manager.wait_for_status("running", 60), self.installation.errorlog()[-3000:]
        assert wait_until(lambda: "EventServer: Controller[0] is starting." in self.installation.errorlog(), 30), \
            self.installation.errorlog()[-3000:]

    def restart(self):
        self.manager.stop()
        self.manager = self.installation.manager(self.env)
        self.start_manager(self.manager)

    def serious_event(self, device="Disk7"):
        self.simulator.control("event", 0, 3, 8, 0, device)  # PCI Parity Error: serious

    def spool(self):
        folder = self.installation.path("outbox")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def spool_texts(self):
        return [read_file(os.path.join(self.installation.path("outbox"), name)) for name in self.spool()]

    def mail_page(self):
        return httpclient.get(self.site_port, "/MailCfg.htm").decode("latin-1")

    def post(self, path, fields):
        answer = httpclient.post(self.site_port, path, urllib.parse.urlencode(fields)).decode("latin-1")
        assert answer.startswith("HTTP/1.1 200"), answer[:500]
        return answer

    def log_after(self, text, timeout=30):
        assert wait_until(lambda: text in self.installation.errorlog(), timeout), \
            f"waited {timeout} s for {text!r} in the error log; it ends:\n" + self.installation.errorlog()[-3000:]

    def stop(self):
        self.simulator.stop()


@pytest.fixture
def services(installation):
    started = []

    def start(settings, env=FAST):
        service = Service(installation, settings, env)
        started.append(service)
        return service

    yield start
    for service in started:
        service.stop()


def settings_for(server, extra=""):
    return (f"SMTPPort={server.plain_port}\nSMTPS=NO\n"
            "[MAIL]\nServer=127.0.0.1\nSender=Array One\nSenderMail=raid@example.net\n"
            f"Account={server.user}\nPassword={server.password}\n"
            "MailToName1=Ops\nMailAddr1=ops@example.net\nEvtLevel=2\n" + extra)


def mail_numbers(page):
    return re.findall(r'name="MAIL" value="(\d+)"', page)


def bodies(server):
    return [email.message_from_bytes(m).get_payload() for m in server.messages()]


def test_mail_waits_in_the_outbox_until_the_server_is_back(services, postfix):
    service = services(settings_for(postfix))
    postfix.pause()
    service.serious_event("Disk7")
    service.log_after("Mail failed at connect: ")
    service.log_after("Outbox: mail [RaidAlert-SERIOUS(")
    assert re.search(r"Outbox: mail \[RaidAlert-SERIOUS\([^]]*\)\] to Ops <ops@example\.net> kept for another "
                     r"attempt at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d: at connect: 127\.0\.0\.1:\d+: Connection refused",
                     service.installation.errorlog()), service.installation.errorlog()[-3000:]
    # One file, for the owner only: it holds addresses.
    [name] = service.spool()
    assert re.fullmatch(r"\d{16}\.mail", name), name
    assert stat.S_IMODE(os.stat(service.installation.path("outbox/" + name)).st_mode) == 0o600
    assert "Disk7 PCI Parity Error" in service.spool_texts()[0]
    # The first retries fail too (the schedule runs a minute a second): attempts count up.
    assert wait_until(lambda: re.search(r"not delivered on attempt 2: at connect: ", service.installation.errorlog()),
                      30), service.installation.errorlog()[-3000:]
    page = service.mail_page()
    assert SUBJECT.search(page) and "Ops &lt;ops@example.net&gt;" in page, page[-3000:]
    assert "Waiting for another attempt" in page and "Connection refused" in page, page[-3000:]
    assert len(mail_numbers(page)) == 2  # a Retry Now and a Discard form for the one mail

    postfix.resume()
    mails = postfix.wait_for_messages(1, timeout=60)
    assert len(mails) == 1
    message = email.message_from_bytes(mails[0])
    assert SUBJECT.fullmatch(message["Subject"]), message["Subject"]
    assert "Disk7 PCI Parity Error" in message.get_payload()
    service.log_after("delivered on attempt ")
    assert wait_until(lambda: service.spool() == [], 10), service.spool()
    assert "No alert mail is waiting." in service.mail_page()


def test_spooled_mail_is_delivered_after_a_restart_of_the_service(services, postfix):
    # Real time: the first retry would come a minute later, so the delivery is the restart's,
    # which tries what waited at once.
    service = services(settings_for(postfix), env={})
    postfix.pause()
    service.serious_event("Disk3")
    service.log_after("kept for another attempt at ")
    assert len(service.spool()) == 1
    service.manager.stop()
    assert len(service.spool()) == 1, "the spool must survive the stop"
    postfix.resume()
    service.restart()
    service.log_after("Outbox: 1 mail(s) in the spool, 1 waiting for another attempt")
    # Well within the minute the schedule alone would wait.
    mails = postfix.wait_for_messages(1, timeout=30)
    assert any("Disk3 PCI Parity Error" in body for body in bodies(postfix)), bodies(postfix)
    service.log_after("delivered on attempt 2")
    assert wait_until(lambda: service.spool() == [], 10), service.spool()
    assert len([m for m in mails if b"Disk3" in m]) == 1


def test_mail_refused_for_good_is_kept_as_failed_and_logged_once(services, postfix):
    # Without a login Postfix refuses the recipient and then the data: 5xx, no retry.
    settings = settings_for(postfix).replace(f"Account={postfix.user}\n", "Account=\n")
    service = services(settings)
    service.serious_event("Disk1")
    service.log_after("refused for good, kept as failed: at data: 5")
    # A second event is the yardstick: by its own refusal, the schedule has run for seconds.
    service.serious_event("Disk2")
    assert wait_until(lambda: service.installation.errorlog().count("refused for good") == 2, 30), \
        service.installation.errorlog()[-3000:]
    assert wait_until(lambda: len(service.spool()) == 2, 10)
    for text in service.spool_texts():
        assert "state=failed\n" in text and "attempts=1\n" in text, text
    log = service.installation.errorlog()
    assert log.count("refused for good") == 2 and "not delivered on attempt" not in log, log[-3000:]
    page = service.mail_page()
    assert page.count("Failed: refused by the mail server") == 2, page[-3000:]


def test_overflow_is_logged_with_the_subject(services, postfix):
    service = services(settings_for(postfix, "OutboxLimit=1\n"))
    postfix.pause()
    service.serious_event("Disk1")
    service.log_after("kept for another attempt at ")
    service.serious_event("Disk2")
    service.log_after("Outbox: full (1 mails); mail [RaidAlert-SERIOUS(")
    assert re.search(r"Outbox: full \(1 mails\); mail \[RaidAlert-SERIOUS\([^]]*\)\] to Ops <ops@example\.net> "
                     r"not queued: at connect: ", service.installation.errorlog())
    assert len(service.spool()) == 1


def test_discard_and_retry_now_from_the_mail_page(services, postfix):
    # A wrong password: refused for good, kept as failed until the password is mended.
    settings = settings_for(postfix).replace(f"Password={postfix.password}", "Password=wrong")
    service = services(settings)
    service.serious_event("Disk1")
    service.serious_event("Disk2")
    assert wait_until(lambda: service.installation.errorlog().count("refused for good") == 2, 30), \
        service.installation.errorlog()[-3000:]
    page = service.mail_page()
    first, second = sorted(set(mail_numbers(page)), key=int)
    assert "at login: 535 " in page

    answer = service.post("/MAILOUTBOX", {"MAIL": first, "ACTION": "DISCARD"})
    assert f"Mail {first} (RaidAlert-SERIOUS(" in answer and "was discarded" in answer, answer[-2000:]
    service.log_after(f"Outbox: mail {first} [RaidAlert-SERIOUS(")
    assert len(service.spool()) == 1
    assert first not in mail_numbers(service.mail_page())
    # A second discard of the same mail changes nothing and says so.
    assert "no mail " + first + " in the outbox any more" in \
        service.post("/MAILOUTBOX", {"MAIL": first, "ACTION": "DISCARD"})

    config = read_file(service.installation.path("zymhttpsrv.conf"))
    write_config(service.installation.program_dir, config.replace("Password=wrong", f"Password={postfix.password}"))
    service.post("/MAILOUTBOX", {"MAIL": second, "ACTION": "RETRY"})
    mails = postfix.wait_for_messages(1, timeout=30)
    assert [b"Disk2 PCI Parity Error" in m for m in mails] == [True]
    service.log_after("delivered on attempt 2")
    assert wait_until(lambda: service.spool() == [], 10)


@pytest.mark.parametrize("minutes,expected", [(0, 5), (1, 2)], ids=["off", "one-minute-window"])
def test_a_burst_of_identical_events(services, postfix, minutes, expected):
    # Scaled by 6, the one-minute window lasts ten seconds: the burst falls inside it.
    service = services(settings_for(postfix, f"GroupRepeatsMinutes={minutes}\n"), env={"ZYM_MAIL_TIME_SCALE": "6"})
    for n in range(5):
        service.serious_event(f"Disk{n}")
    mails = postfix.wait_for_messages(expected, timeout=60)
    # Every event still has its own log line.
    assert wait_until(lambda: read_file(service.installation.path("eventlog")).count("PCI Parity Error") == 5, 10)
    if minutes == 0:
        subjects = [email.message_from_bytes(m)["Subject"] for m in mails]
        assert all(SUBJECT.fullmatch(s) for s in subjects), subjects
        assert len(mails) == 5
        return
    first, summary = (email.message_from_bytes(m) for m in mails)
    assert SUBJECT.fullmatch(first["Subject"]) and "Disk0 PCI Parity Error" in first.get_payload()
    assert SUBJECT.match(summary["Subject"]) and summary["Subject"].endswith(" (4 repeats)"), summary["Subject"]
    body = summary.get_payload()
    assert "came 4 more times, from " in body, body
    assert [n for n in range(1, 5) if f"Disk{n} PCI Parity Error" in body] == [1, 2, 3, 4], body
    assert len(postfix.messages()) == 2


def test_grouping_window_is_set_on_the_mail_page(services, postfix):
    service = services(settings_for(postfix))
    assert re.search(r'name="GROUPMINUTES" id="GROUPMINUTES"[^>]* value="0"', service.mail_page())
    refused = service.post("/MAILGROUPING", {"GROUPMINUTES": "99999", "CFM": "1"})
    assert "must be a whole number of minutes from 0 to 1440" in refused
    assert "not confirm" in service.post("/MAILGROUPING", {"GROUPMINUTES": "15"}).lower()
    service.post("/MAILGROUPING", {"GROUPMINUTES": "15", "CFM": "1"})
    assert "GroupRepeatsMinutes=15" in read_file(service.installation.path("zymhttpsrv.conf"))
    assert re.search(r'name="GROUPMINUTES" id="GROUPMINUTES"[^>]* value="15"', service.mail_page())


@pytest.mark.browser
def test_outbox_buttons_in_chromium_on_a_phone(services, postfix):
    from browser import drive, screenshot_dir

    settings = settings_for(postfix).replace(f"Password={postfix.password}", "Password=wrong")
    service = services(settings)
    service.serious_event("Disk1")
    service.serious_event("Disk2")
    assert wait_until(lambda: service.installation.errorlog().count("refused for good") == 2, 30), \
        service.installation.errorlog()[-3000:]
    first, second = sorted(set(mail_numbers(service.mail_page())), key=int)
    config = read_file(service.installation.path("zymhttpsrv.conf"))
    write_config(service.installation.program_dir, config.replace("Password=wrong", f"Password={postfix.password}"))
    page = f"http://127.0.0.1:{service.site_port}/MailCfg.htm"
    results = drive([
        {"device": {"width": 400, "height": 800, "mobile": True}},
        {"goto": page},
        {"eval": "[window.innerWidth, document.documentElement.scrollWidth]"},
        {"screenshot": os.path.join(screenshot_dir(), "outbox-400.png")},
        {"axe": None},
        {"submit": f'button[aria-label^="Discard mail {first}:"]'},
        {"text": "body"},
        {"goto": page},
        {"submit": f'button[aria-label^="Retry Now mail {second}:"]'},
        {"text": "body"},
    ], timeout=180)
    width, drawn = results[2]
    assert drawn <= width, f"{drawn} px of content on a {width} px screen"
    serious = [f"{v['impact']} {v['id']} at {v['targets'][:5]}" for v in results[4]
               if v["impact"] in ("serious", "critical")]
    assert not serious, serious
    assert f"Mail {first} (RaidAlert-SERIOUS(" in results[6] and "was discarded" in results[6], results[6]
    assert f"Mail {second} is being tried again now" in results[9], results[9]
    mails = postfix.wait_for_messages(1, timeout=30)
    assert [b"Disk2 PCI Parity Error" in m for m in mails] == [True]
    assert wait_until(lambda: service.spool() == [], 10), service.spool()
