"""Controller events end to end: the simulator logs them, the service's event thread
reports them to the event log file, the system log, the tray manager's pipe, and asks the
kernel to rescan its SCSI hosts after a volume change."""

import os
import re

import pytest

from conftest import free_tcp_port, read_file, wait_until, write_config
from pipe import PipeListener
from simulator import Simulator


@pytest.fixture
def events(installation, tmp_path):
    """Service polling every second in front of the demo simulator; yields (simulator, manager, pipe, sysfs)."""
    sysfs = tmp_path / "sys"
    for host in ("host0", "host3"):
        os.makedirs(sysfs / "class" / "scsi_host" / host)
        (sysfs / "class" / "scsi_host" / host / "scan").write_text("")
    write_config(installation.program_dir,
                 f"[GENERAL]\nHTTPPort={free_tcp_port()}\nSNMPPort={free_tcp_port()}\nEventPollingInterval=1\n"
                 "EventLog=eventlog\nLogLevel=4\n")
    manager = installation.manager({"ZYM_SYSFS_ROOT": str(sysfs)})
    simulator = Simulator(manager.env).start((0, 1))
    # Logged before the service starts: never reported.
    simulator.control("event", 0, 1, 4, 0, "OldRaidSet")
    pipe = PipeListener(os.path.join(manager.ipc_dir, "zymnamedpipe"))
    manager.start()
    assert manager.wait_for_status("running", 60), installation.errorlog()
    assert wait_until(lambda: "EventServer: Controller[1] is starting." in installation.errorlog(), 10)
    yield simulator, manager, pipe, sysfs, installation
    simulator.stop()


def event_lines(installation):
    path = installation.path("eventlog")
    return read_file(path).splitlines() if os.path.exists(path) else []


def test_new_events_reported_oldest_first(events):
    simulator, manager, pipe, _, installation = events
    for args in ((1, 0, 0, "RaidSetA"), (2, 11, 0, "VolumeB"), (5, 39, 0, "x")):
        simulator.control("event", 0, *args)
    assert wait_until(lambda: len([l for l in event_lines(installation) if "Controller#1(" in l]) >= 3, 15), \
        event_lines(installation)
    lines = [l for l in event_lines(installation) if "Controller#1(" in l]
    assert len(lines) == 3, lines
    assert re.search(r"Controller#1\(.+\) RaidSetA Create RaidSet$", lines[0]), lines[0]
    assert lines[1].endswith(" VolumeB Volume Degraded"), lines[1]
    assert lines[2].endswith(" H/W MONITOR Test Event"), lines[2]
    assert not any("OldRaidSet" in l for l in event_lines(installation))
    # The level decides the system log type: urgent events are critical. Each record travels
    # on a socket of its own, so they are awaited one by one, not in order.
    degraded = re.compile(r"event 110 critical: NorlaRaidCtrl Event\(URGENT\): \S+  \S+ Controller#1\(.+\) "
                          r"VolumeB Volume Degraded")
    assert manager.wait_for(lambda _, records: any(degraded.search(r) for r in records)), \
        "\n".join(manager.records)[-2000:]
    assert manager.wait_for_record("event 110 warning: NorlaRaidCtrl Event(WARNING): "), \
        "\n".join(r for r in manager.records if "RaidSetA" in r or ": event " in r or "dropped" in r)
    # The tray manager gets "time line" for each, in the same order.
    assert wait_until(lambda: len(pipe.texts()) >= 3, 10)
    texts = [t for t in pipe.texts() if "Controller#1(" in t]
    # Log file lines carry the log's own stamp and level name before "time line".
    assert texts == [l.split('" ', 1)[1] for l in lines]
    assert texts[1].endswith("VolumeB Volume Degraded")
    assert all(len(m) == 520 for m in pipe.messages)


def test_volume_change_rescans_scsi_hosts(events):
    simulator, _, _, sysfs, installation = events
    simulator.control("event", 1, 2, 10, 0, "VolumeC")  # Modify Volume
    simulator.control("event", 1, 6, 8, 4, "admin")  # HTTP Log In
    assert wait_until(lambda: len([l for l in event_lines(installation) if "Controller#2(" in l]) >= 2, 15)
    scans = [sysfs / "class" / "scsi_host" / host / "scan" for host in ("host0", "host3")]
    assert all(path.read_text() == "- - -\n" for path in scans)
    # A login changes nothing the host sees.
    for path in scans:
        path.write_text("")
    simulator.control("event", 1, 6, 8, 4, "admin")
    assert wait_until(lambda: len([l for l in event_lines(installation) if "Controller#2(" in l]) >= 3, 15)
    assert all(path.read_text() == "" for path in scans)


def check_burst_across_the_ring_head(simulator, sim_port, reported_lines, timeout=30):
    """A burst that takes the ring head across 255 -> 0 when it is high is reported whole
    and oldest first; reported_lines() gives the controller's event log lines."""
    head = int(simulator.control("head", sim_port).split()[-1])
    count = 256 - head + 5 if head > 5 else 20
    simulator.control("burst", sim_port, count, 1, 0)
    expected = min(count, 256)

    def burst_numbers():
        return [int(m.group(1)) for m in (re.search(r" Burst (\d+) Create RaidSet$", l)
                                          for l in reported_lines()) if m]
    assert wait_until(lambda: len(burst_numbers()) >= expected, timeout), reported_lines()[-5:]
    numbers = burst_numbers()
    assert numbers == list(range(count - expected, count)), numbers


def test_burst_that_wraps_the_ring_head(events):
    simulator, _, _, _, installation = events
    check_burst_across_the_ring_head(
        simulator, 0, lambda: [l for l in event_lines(installation) if "Controller#1(" in l])
