"""Time from an event logged by the simulator to the alert mail accepted by a real Postfix
and to the SNMP trap received by snmptrapd, with the service polling every second; see
event_bench.sh. Each is also timed from the service's event line (the system log record it
writes when its poll finds the event), which leaves out the wait for the next poll."""

import dataclasses
import os
import statistics
import sys
import tempfile
import threading
import time

from benchenv import ROOT, control, running_service, wait_for

sys.path.insert(0, os.path.join(ROOT, "tests"))
from peers.postfix import MailServer  # noqa: E402
from peers.snmptrapd import TrapReceiver  # noqa: E402

EVENT_LINE = "NorlaRaidCtrl Event("
MAIL_ACCEPTED = "(queue active)"  # qmgr takes the mail once smtpd has accepted it
TRAP_LOGGED = "@@END@@"  # the end of a record in the receiver's log
# With EventPollingInterval=1 the service polls when more than a second has passed in whole
# seconds: every two seconds.
POLL_CYCLE_SECONDS = 2.0


class LogTail:
    """The lines appended to a file since the last look."""

    def __init__(self, path):
        self.path = path
        self.offset = 0

    def new_lines(self):
        try:
            with open(self.path, "rb") as log:
                log.seek(self.offset)
                data = log.read()
        except FileNotFoundError:
            return []
        whole = data.rfind(b"\n") + 1  # a line still being written waits for the next look
        self.offset += whole
        return data[:whole].decode("utf-8", "replace").splitlines()


class Arrivals:
    """Notes, on a thread of its own, when each event line, accepted mail, delivered mail and
    logged trap first appears. The Postfix log stamps whole seconds only, so the times are
    this watcher's, taken within a millisecond of the line appearing."""

    KINDS = ("line", "accepted", "delivered", "trap")

    def __init__(self, manager, mail, traps):
        self.times = {kind: [] for kind in self.KINDS}
        self._manager = manager
        self._maillog = LogTail(os.path.join(mail.dir, "maillog"))
        self._traplog = LogTail(traps.log_path)
        self._mailbox = os.path.join(mail.mail_dir, "new")
        self._records_seen = 0
        self._mails_seen = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def counts(self):
        return {kind: len(times) for kind, times in self.times.items()}

    def _watch(self):
        while not self._stop.wait(0.001):
            now = time.monotonic()
            records = self._manager.records[self._records_seen:]
            self._records_seen += len(records)
            self.times["line"] += [now] * sum(EVENT_LINE in record for record in records)
            self.times["accepted"] += [now] * sum(MAIL_ACCEPTED in line for line in self._maillog.new_lines())
            self.times["trap"] += [now] * sum(TRAP_LOGGED in line for line in self._traplog.new_lines())
            try:
                mails = len(os.listdir(self._mailbox))
            except FileNotFoundError:
                mails = 0
            self.times["delivered"] += [now] * (mails - self._mails_seen)
            self._mails_seen = max(mails, self._mails_seen)


@dataclasses.dataclass
class Round:
    """Milliseconds after the simulator logged the event."""

    line: float
    accepted: float
    delivered: float
    trap: float


def measure(rounds):
    """Logs one event per round in the simulator; returns each round's times."""
    base = tempfile.mkdtemp(prefix="zym-event-bench-")
    mail = MailServer(os.path.join(base, "mail"), mechanisms=("LOGIN",))
    mail.start()
    try:
        with TrapReceiver(os.path.join(base, "traps")) as traps:
            settings = (f"EventPollingInterval=1\nSMTPPort={mail.plain_port}\n"
                        f"[MAIL]\nServer=127.0.0.1\nSenderMail=raid@example.net\nAccount={mail.user}\n"
                        f"Password={mail.password}\nMailAddr1=ops@example.net\nEvtLevel=4\n"
                        f"[SNMP]\nEvtLevel=4\nTrapIp1=127.0.0.1\nTrapPort1={traps.port}\n")
            # Log level 4 writes the event threads' start lines to the error log.
            with running_service(extra_settings=settings, log_level=4, system_log=True) as (_, _, manager):
                errorlog = os.path.join(manager.program_dir, "errorlog")

                def started():
                    # An event logged before its thread's first ring read is never reported.
                    with open(errorlog, errors="replace") as log:
                        return "EventServer: Controller[0] is starting." in log.read()

                wait_for(lambda: os.path.exists(errorlog) and started(), 30, "the event thread of controller 0")
                results = []
                with Arrivals(manager, mail, traps) as arrivals:
                    for n in range(rounds):
                        # A round ends at the same point of the poll cycle each time; starting
                        # the next one a different fraction of the cycle later samples the wait
                        # for the poll evenly instead of always at the same length.
                        time.sleep((n + 0.5) / rounds * POLL_CYCLE_SECONDS)
                        before = arrivals.counts()
                        logged = time.monotonic()
                        control(manager.env, "event", 0, 1, 4, 0, f"Bench{n}")
                        wait_for(lambda: all(arrivals.counts()[kind] > before[kind] for kind in Arrivals.KINDS), 30,
                                 lambda: f"round {n}'s event line, mail and trap; counts before {before}, "
                                         f"now {arrivals.counts()}")
                        results.append(Round(*((arrivals.times[kind][before[kind]] - logged) * 1000
                                               for kind in Arrivals.KINDS)))
                return results
    finally:
        mail.stop()


def spans(results):
    """(name, milliseconds of each round) for every span reported."""
    return [
        ("event logged to event line", [r.line for r in results]),
        ("event logged to mail accepted", [r.accepted for r in results]),
        ("event logged to mail delivered", [r.delivered for r in results]),
        ("event logged to trap received", [r.trap for r in results]),
        ("event line to mail accepted", [r.accepted - r.line for r in results]),
        ("event line to trap received", [r.trap - r.line for r in results]),
    ]


def main(rounds):
    for name, times in spans(measure(rounds)):
        times.sort()
        print(f"{name:31} rounds={len(times)}  median={statistics.median(times):7.1f} ms  "
              f"min={times[0]:7.1f} ms  max={times[-1]:7.1f} ms", flush=True)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 20)
