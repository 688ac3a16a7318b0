"""Start-up and stop in front of the demo simulator: running is reported once every port
serves, and neither a start nor a stop waits out a fixed pause."""

import os
import re
import time

import pytest

import httpclient
import monitor
from conftest import free_tcp_port, needs_root, read_file, wait_until, write_config
from simulator import Simulator

pytestmark = needs_root


@pytest.fixture
def demo(installation):
    """The demo simulator (two controllers) and a manager for the service, not started yet;
    yields (installation, manager, simulator, configuration port)."""
    port = free_tcp_port()
    write_config(installation.program_dir,
                 f"[GENERAL]\nHTTPPort={port}\nSNMPPort={free_tcp_port()}\nEventPollingInterval=1\n"
                 "EventLog=eventlog\n")
    manager = installation.manager()
    simulator = Simulator(manager.env).start((0, 1))
    yield installation, manager, simulator, port
    simulator.stop()


def start_lines(installation):
    """The error log's lines without their time stamps."""
    return [re.sub(r'^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d "\w+" ', "", line)
            for line in installation.errorlog().splitlines()]


def test_running_is_reported_once_every_port_serves(demo):
    installation, manager, simulator, port = demo
    manager.start()
    assert manager.wait_for_status("running", 60), installation.errorlog()

    # Nothing below waits for the service: each port must serve the moment running is seen.
    # A datagram to a port not bound yet is lost, so each is asked once.
    summary = monitor.ask(7890, monitor.frame([0xF4]))
    assert summary is not None, "the root monitor did not answer right after running"
    assert summary[5] == 2, summary.hex()
    for monitor_port in (7891, 7892):
        assert monitor.ask(monitor_port, monitor.frame([0xD0])) == bytes.fromhex("5E 01 61 01 00 01 02"), \
            f"controller monitor {monitor_port} did not answer right after running"
    for listening in (port, port + 1, port + 2):
        assert not httpclient.port_closed(listening), f"port {listening} did not accept right after running"

    # Every worker's start line comes before the running line, as it always has.
    lines = start_lines(installation)
    running = lines.index("Server is running...")
    for expected in ["CfgServer: Starting on port[%d]." % port,
                     "RootMonitorServer: Starting on port[7890].",
                     "EventServer: Controller[0] is starting.",
                     "EventServer: Controller[1] is starting.",
                     "MonitorServer: Controller[0] starting on port[7891].",
                     "MonitorServer: Controller[1] starting on port[7892].",
                     "HttpServer: Controller[0] starting on port[%d]." % (port + 1),
                     "HttpServer: Controller[1] starting on port[%d]." % (port + 2)]:
        assert expected in lines[:running], "\n".join([expected, "--"] + lines)

    # The event pollers took their start mark before running: an event logged now is new.
    simulator.control("event", 0, 1, 4, 0, "AfterRunning")
    eventlog = installation.path("eventlog")
    assert wait_until(lambda: os.path.exists(eventlog) and "AfterRunning" in read_file(eventlog), 15), \
        "the first event after running was taken for an old one"


def test_start_and_stop_do_not_wait_out_a_pause(demo):
    """Sums over rounds, so one slow round on a loaded machine does not decide it: a start
    that sleeps 3 s before it reports running, or a loop that notices a stop only at its
    next one-second turn, exceeds them however fast the machine is."""
    installation, _, _, port = demo
    rounds = 3
    starts, stops = [], []
    for round_number in range(rounds):
        manager = installation.manager()
        began = time.monotonic()
        manager.start()
        assert manager.wait_for_status("running", 60), (round_number, installation.errorlog())
        assert httpclient.wait_for_port(port), f"round {round_number}: port {port} did not accept"
        starts.append(time.monotonic() - began)

        stopping = time.monotonic()
        assert manager.stop() == 0
        stops.append(time.monotonic() - stopping)
        manager.close()
    assert sum(starts) < rounds * 1.5, f"starts took {starts} s to running with the port accepting"
    assert sum(stops) < rounds * 0.5, f"stops took {stops} s from the request to the process gone"
