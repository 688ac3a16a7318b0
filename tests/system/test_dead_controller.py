"""A controller that does not answer, answers nonsense, or goes away and comes back: every
browser gets an HTTP answer within a bounded time."""

import threading
import time

import pytest

import httpclient
from conftest import free_tcp_port, wait_until, write_config
from simulator import Simulator, profile

# The transaction budget of a browser request, and the longest a probe of an unresponsive
# controller waits.
BUDGET = 60
PROBE_BUDGET = 10


@pytest.fixture
def proxied(installation):
    """The service in front of the demo simulator; yields (proxy port of controller 0, simulator)."""
    port = free_tcp_port()
    write_config(installation.program_dir, f"[GENERAL]\nHTTPPort={port}\nSNMPPort={free_tcp_port()}\n")
    manager = installation.manager()
    simulator = Simulator(manager.env, profile("demo.conf")).start((0, 1))
    manager.start()
    assert manager.wait_for_status("running", 60), installation.errorlog()
    assert httpclient.wait_for_port(port + 1)
    yield port + 1, simulator
    simulator.stop()


def status_line(port, timeout=BUDGET + 30):
    head, _ = httpclient.split(httpclient.get(port, "/", timeout=timeout))
    return head.split("\r\n")[0]


def served_within(port, seconds):
    """Asks until the firmware's page comes; the seconds it took, or None."""
    start = time.monotonic()
    lines = []

    def served():
        lines.append(status_line(port, timeout=seconds))
        return lines[-1].startswith("HTTP/1.1 200")

    if wait_until(served, seconds, 0.2):
        return time.monotonic() - start
    pytest.fail(f"no page within {seconds} s; answers: {sorted(set(lines))}")


def test_callers_behind_a_silent_controller_fail_together_and_it_is_noticed_again(proxied):
    port, simulator = proxied
    assert status_line(port).startswith("HTTP/1.1 200")
    simulator.control("fault", 0, "noreply")
    try:
        results = []
        start = time.monotonic()

        def ask():
            line = status_line(port)
            results.append((time.monotonic() - start, line))

        threads = [threading.Thread(target=ask) for _ in range(3)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(BUDGET + 60)
        assert len(results) == 3, results
        assert all(line.startswith("HTTP/1.1 502 Bad Gateway") for _, line in results), results
        times = sorted(t for t, _ in results)
        # The first waits out one budget (perhaps the event poller's); the others do not
        # queue a budget each behind it.
        assert times[0] <= BUDGET + 10, times
        assert times[-1] - times[0] <= 5, times

        # While it stays silent, a new request does not wait a budget either.
        start = time.monotonic()
        assert status_line(port).startswith("HTTP/1.1 502")
        assert time.monotonic() - start <= PROBE_BUDGET + 5
    finally:
        simulator.control("fault", 0, "clear")
    # Answering again is noticed by the next probe.
    assert served_within(port, 30) <= PROBE_BUDGET + 5


@pytest.mark.parametrize("fault", [["status", "E"], ["garbage"]])
def test_a_confused_controller_gives_the_error_page_at_once(proxied, fault):
    port, simulator = proxied
    simulator.control("fault", 0, *fault)
    try:
        start = time.monotonic()
        answer = httpclient.get(port, "/", timeout=BUDGET + 30)
        elapsed = time.monotonic() - start
        head, body = httpclient.split(answer)
        assert head.startswith("HTTP/1.1 502 Bad Gateway"), answer[:200]
        assert b"The controller did not answer" in body
        assert elapsed <= 10, elapsed
    finally:
        simulator.control("fault", 0, "clear")
    assert served_within(port, 30) <= 5


def test_a_controller_that_comes_back_is_served_again(proxied, tmp_path):
    port, simulator = proxied
    assert status_line(port).startswith("HTTP/1.1 200")
    simulator.control("remove", 0)
    start = time.monotonic()
    assert status_line(port).startswith("HTTP/1.1 502")
    assert time.monotonic() - start <= 10

    # The same controller plugged in again.
    with open(profile("demo.conf")) as demo:
        text = demo.read()
    again = tmp_path / "controller0.conf"
    again.write_text(text.split("[controller1]")[0])
    simulator.control("add", str(again))
    assert served_within(port, 30) <= 15
    # And it stays attached.
    assert status_line(port).startswith("HTTP/1.1 200")
