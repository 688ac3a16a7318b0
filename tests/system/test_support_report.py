"""Support reports of the service in front of the simulator: "Collect Support Data" writes
one report per controller, compared with the golden files, and an urgent event writes one
for its own controller."""

import os
import re

import pytest

import httpclient
from conftest import free_tcp_port, read_file, wait_until, write_config
from simulator import Simulator, profile

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
# Controller numbers follow the ports: 2 (generation 3), 3 (older), 5 (legacy subsystem).
PROFILES = (("gen3.conf", 2), ("older.conf", 3), ("legacy7310.conf", 5))
SEPARATOR = b"\r\r\n\r\r\n"


@pytest.fixture
def service(installation, tmp_path):
    """The service polling events every second in front of the three profiles; yields
    (simulator, configuration port, installation)."""
    combined = tmp_path / "report.conf"
    combined.write_text("".join(read_file(profile(name)) + "\n" for name, _ in PROFILES))
    port = free_tcp_port()
    write_config(installation.program_dir,
                 f"[GENERAL]\nHTTPPort={port}\nSNMPPort={free_tcp_port()}\nEventPollingInterval=1\n"
                 "EventLog=eventlog\n")
    manager = installation.manager()
    simulator = Simulator(manager.env, str(combined)).start(tuple(p for _, p in PROFILES))
    manager.start()
    assert manager.wait_for_status("running", 60), installation.errorlog()
    assert httpclient.wait_for_port(port)
    assert wait_until(lambda: "EventServer: Controller[2] is starting." in installation.errorlog(), 15)
    yield simulator, port, installation
    simulator.stop()


def reports(installation):
    return sorted(name for name in os.listdir(installation.program_dir) if re.fullmatch(r"Ctlr\d\d-\d{5}\.log", name))


def finished(path):
    """A report is whole once it ends in the hardware monitor section's separator."""
    return os.path.exists(path) and read_file(path, "rb").endswith(SEPARATOR)


def mask(text):
    """Nothing in the simulator's answers depends on the run; the hook stays for values that would."""
    return text


def test_collected_reports_match_the_golden_files(service):
    _, port, installation = service
    answer = httpclient.post(port, "/COLLECTSUPPORTDATA", "CFM=1")
    assert b"Collecting Support Data Has Been Finished" in answer
    names = [f"Ctlr{i:02d}-00000.log" for i in range(len(PROFILES))]
    assert wait_until(lambda: all(finished(installation.path(n)) for n in names), 30), reports(installation)
    assert reports(installation) == names
    for name, (profile_name, _) in zip(names, PROFILES):
        stored = read_file(installation.path(name), "rb")
        # Text mode: every line ends in CR LF, the separators in CR CR LF twice.
        assert b"\n" not in stored.replace(b"\r\n", b"")
        golden = read_file(os.path.join(GOLDEN, "support-" + profile_name.replace(".conf", ".log")), "rb")
        assert mask(stored.decode()).splitlines() == mask(golden.decode()).splitlines(), name
        assert stored == golden, name

    # A second collection takes the next counter and leaves the first reports alone.
    httpclient.post(port, "/COLLECTSUPPORTDATA", "CFM=1")
    again = [f"Ctlr{i:02d}-00001.log" for i in range(len(PROFILES))]
    assert wait_until(lambda: all(finished(installation.path(n)) for n in again), 30), reports(installation)
    assert read_file(installation.path(again[0]), "rb") == read_file(installation.path(names[0]), "rb")


def test_unconfirmed_collection_writes_nothing(service):
    _, port, installation = service
    httpclient.post(port, "/COLLECTSUPPORTDATA", "")
    httpclient.get(port, "/ctrllist.htm")
    assert reports(installation) == []


def test_urgent_event_writes_one_report_for_its_controller(service):
    simulator, _, installation = service
    simulator.control("event", 3, 1, 4, 0, "RaidSetU")
    path = installation.path("Ctlr01-00000.log")
    assert wait_until(lambda: finished(path), 30), (reports(installation), installation.errorlog()[-2000:])
    assert wait_until(lambda: "RaidSetU" in read_file(installation.path("eventlog")), 10)
    # Two more polls, each seen through an informational event it reads: still the one report.
    for name in ("after1", "after2"):
        simulator.control("event", 3, 1, 0, 0, name)  # Create RaidSet
        assert wait_until(lambda: name in read_file(installation.path("eventlog")), 30), name
    assert reports(installation) == ["Ctlr01-00000.log"]
    golden = read_file(os.path.join(GOLDEN, "support-older.log"), "rb")
    assert read_file(path, "rb") == golden


def test_reports_beyond_the_kept_count_go_oldest_first(service):
    _, port, installation = service
    config = installation.path("zymhttpsrv.conf")
    text = read_file(config)
    with open(config, "w") as handle:
        handle.write(text.replace("[GENERAL]\n", "[GENERAL]\nSupportReportsKept=2\n", 1))
    controllers = range(len(PROFILES))
    for round_ in range(3):
        httpclient.post(port, "/COLLECTSUPPORTDATA", "CFM=1")
        # Round 2 reuses no freed name yet: 00000 goes only once 00002 is whole.
        newest = [installation.path(f"Ctlr{i:02d}-{round_:05d}.log") for i in controllers]
        assert wait_until(lambda: all(finished(path) for path in newest), 30), (round_, reports(installation))
    kept = sorted(f"Ctlr{i:02d}-{n:05d}.log" for i in controllers for n in (1, 2))
    assert wait_until(lambda: reports(installation) == kept, 30), (reports(installation), installation.errorlog()[-2000:])
    for i in controllers:
        assert f"SupportReport: Removed Ctlr{i:02d}-00000.log, beyond the newest 2 of Controller#{i + 1}." \
            in installation.errorlog()
