"""Time from an event logged by the simulator to the alert mail accepted by a real Postfix
and to the SNMP trap received by snmptrapd, with the service polling every second; see
event_bench.sh."""

import os
import statistics
import subprocess
import sys
import tempfile
import time

from benchenv import ROOT, running_service

sys.path.insert(0, os.path.join(ROOT, "tests"))
from peers.postfix import MailServer  # noqa: E402
from peers.snmptrapd import TrapReceiver  # noqa: E402




def control(env, *args):
    return subprocess.run([os.path.join(ROOT, "build", "zymsim", "zymsim"), "--control", *map(str, args)], env=env,
                          check=True, capture_output=True, text=True).stdout


def main(rounds):
    base = tempfile.mkdtemp(prefix="zym-event-bench-")
    mail = MailServer(os.path.join(base, "mail"), mechanisms=("LOGIN",))
    mail.start()
    try:
        with TrapReceiver(os.path.join(base, "traps")) as traps:
            settings = (f"EventPollingInterval=1\nSMTPPort={mail.plain_port}\n"
                        f"[MAIL]\nServer=127.0.0.1\nSenderMail=raid@example.net\nAccount={mail.user}\n"
                        f"Password={mail.password}\nMailAddr1=ops@example.net\nEvtLevel=4\n"
                        f"[SNMP]\nEvtLevel=4\nTrapIp1=127.0.0.1\nTrapPort1={traps.port}\n")
            with running_service(extra_settings=settings) as (_, _, manager):
                # Running is reported after the event threads have taken their start mark.
                mail_times, trap_times = [], []
                for n in range(rounds):
                    mails, received = len(mail.messages()), len(traps.traps())
                    started = time.monotonic()
                    control(manager.env, "event", 0, 1, 4, 0, f"Bench{n}")
                    mail_done = trap_done = None
                    while mail_done is None or trap_done is None:
                        now = time.monotonic()
                        if mail_done is None and len(mail.messages()) > mails:
                            mail_done = now - started
                        if trap_done is None and len(traps.traps()) > received:
                            trap_done = now - started
                        if now - started > 30:
                            raise TimeoutError(f"round {n}: mail {mail_done}, trap {trap_done}")
                        time.sleep(0.005)
                    mail_times.append(mail_done * 1000)
                    trap_times.append(trap_done * 1000)
                for name, times in (("mail accepted and delivered", mail_times), ("trap received", trap_times)):
                    times.sort()
                    print(f"event to {name:28} rounds={len(times)}  median={statistics.median(times):7.1f} ms  "
                          f"min={times[0]:7.1f} ms  max={times[-1]:7.1f} ms", flush=True)
    finally:
        mail.stop()


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 20)
