"""The monitoring paths of the configuration port: /metrics and the JSON API follow the
simulator's controllers, read without the site's login but only by the hosts the
allowlist admits; bad requests get clear refusals and the site's pages stay as they are."""

import json
import socket
import subprocess

import httpclient
import pytest
from conftest import free_tcp_port, write_config
from monitoring import api, metrics_text, parse_metrics, response, value, wait_for
from simulator import Simulator
from test_site_login import PASSWORD, set_password


@pytest.fixture
def monitored(installation):
    """The service polling the demo controllers every second, its site behind a login and
    open only to 127.0.0.1; yields (port, simulator)."""
    port = free_tcp_port()
    write_config(installation.program_dir,
                 f"[GENERAL]\nHTTPPort={port}\nSNMPPort={free_tcp_port()}\nEventPollingInterval=1\n"
                 "BindingIp=127.0.0.1\nAllowedClients=127.0.0.1\n")
    assert set_password(installation, PASSWORD + "\n").returncode == 0
    manager = installation.manager()
    simulator = Simulator(manager.env).start((0, 1))
    manager.start()
    assert manager.wait_for_status("running", 60), installation.errorlog()
    assert httpclient.wait_for_port(port), installation.errorlog()
    # The first snapshot is taken once each event poller has started.
    wait_for(lambda: parse_metrics(metrics_text(port)),
             lambda s: all(value(s, "zym_controller_snapshot_age_seconds", controller=c) is not None
                           for c in ("0", "1")),
             "a snapshot of both controllers")
    yield port, simulator
    simulator.stop()


def controller_list(simulator):
    """{port: (model, serial)} as the simulator lists its controllers."""
    lines = simulator.control("list").splitlines()[1:]
    return {int(f[0]): (f[2], f[3]) for f in (line.split() for line in lines)}


def test_metrics_show_the_simulators_controllers_and_pass_promtool(monitored):
    port, simulator = monitored
    text = metrics_text(port)
    check = subprocess.run(["promtool", "check", "metrics"], input=text.encode(), capture_output=True)
    assert check.returncode == 0, check.stdout.decode() + check.stderr.decode()
    samples = parse_metrics(text)
    listed = controller_list(simulator)
    for index, (model, serial) in enumerate(listed.values()):
        info = [labels for (name, labels) in samples if name == "zym_controller_info"
                and ("controller", str(index)) in labels]
        assert len(info) == 1, info
        labels = dict(info[0])
        # The simulator lists the bare model; the controller reports its suffix after it.
        assert labels["model"].startswith(model) and labels["serial"] == serial, (labels, listed)
        assert labels["attachment"] == "miniport"
        assert value(samples, "zym_controller_up", controller=str(index)) == 1
    # Fixed readings of the simulated hardware (docs/simulator.md), in base units.
    assert value(samples, "zym_sensor_temperature_celsius", controller="0", location="controller",
                 sensor="CPU Temperature") == 52
    assert value(samples, "zym_voltage_volts", controller="0", location="controller", sensor="12V") == 12.16
    assert value(samples, "zym_fan_speed_rpm", controller="0", location="enclosure1",
                 sensor="Enclosure Fan 01") == 3200
    assert value(samples, "zym_power_supply_up", controller="0", sensor="Power Supply 02") == 0
    assert value(samples, "zym_volume_state", controller="0", volume="5", state="normal") == 1
    assert value(samples, "zym_volume_capacity_bytes", controller="0", volume="5") == 1e12
    assert value(samples, "zym_drive_temperature_celsius", controller="0", slot="E1S4") == 38
    # Every state of a state set is there, exactly one of them 1.
    volume_states = {dict(l)["state"]: v for (n, l), v in samples.items()
                     if n == "zym_volume_state" and ("controller", "0") in l and ("volume", "5") in l}
    assert len(volume_states) > 5 and sum(volume_states.values()) == 1, volume_states
    assert value(samples, "process_open_fds") > 0 and value(samples, "process_resident_memory_bytes") > 1e6


def test_array_changes_and_events_reach_metrics_and_api(monitored):
    port, simulator = monitored
    simulator.control("volume", 0, 5, "degraded")
    simulator.control("disk", 0, 0, 2, "failed")
    for args in ((1, 0, 0, "First"), (2, 11, 0, 'Quote"Back\\slash'), (5, 39, 0, "Third")):
        simulator.control("event", 0, *args)

    detail = wait_for(lambda: api(port, "/api/v1/controllers/0")[1],
                      lambda d: {v["number"]: v["state"] for v in d["volumes"]}.get(5) == "degraded"
                      and {s["number"]: s["state"] for s in d["raid_sets"]}.get(1) == "degraded"
                      and {d["slot"]: d["state"] for d in d["drives"]}.get("E1S3") == "failed",
                      "volume 5 and its RAID set degraded, drive E1S3 failed in the API")
    assert {v["number"]: v["state"] for v in detail["volumes"]}[0] == "normal"
    samples = wait_for(lambda: parse_metrics(metrics_text(port)),
                       lambda s: value(s, "zym_volume_state", controller="0", volume="5", state="degraded") == 1,
                       "volume 5 degraded in the metrics")
    assert value(samples, "zym_volume_state", controller="0", volume="5", state="normal") == 0
    assert value(samples, "zym_drive_state", controller="0", slot="E1S3", state="failed") == 1

    status, events = wait_for(lambda: api(port, "/api/v1/controllers/0/events"),
                              lambda answer: len(answer[1]["events"]) >= 3, "three events in the API")
    assert status == 200
    texts = [e["text"] for e in events["events"]]
    # Newest first; the text is the event line, quote and backslash intact.
    assert [t.split(") ", 1)[1] for t in texts] == [
        "H/W MONITOR Test Event", 'Quote"Back\\slash Volume Degraded', "First Create RaidSet"], texts
    assert [e["level"] for e in events["events"]] == ["urgent", "urgent", "warning"], events
    assert events["events"][0]["sequence"] > events["events"][1]["sequence"]
    samples = parse_metrics(metrics_text(port))
    assert value(samples, "zym_events_total", controller="0", level="urgent") == 2
    assert value(samples, "zym_events_total", controller="0", level="warning") == 1
    assert value(samples, "zym_events_total", controller="1", level="urgent") == 0


REFUSALS = [
    # request bytes, status, content type, extra header expected
    (b"POST /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 405, "text/plain; charset=utf-8", "allow"),
    (b"PUT /api/v1/controllers HTTP/1.1\r\n\r\n", 405, "application/json", "allow"),
    (b"DELETE /api/v1/controllers/0 HTTP/1.1\r\n\r\n", 405, "application/json", "allow"),
    (b"GET /metrics?name=zym_controller_up HTTP/1.1\r\n\r\n", 400, "text/plain; charset=utf-8", None),
    (b"GET /api/v1/controllers?x=1 HTTP/1.1\r\n\r\n", 400, "application/json", None),
    (b"GET /api/v1/controllers HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", 400, "application/json", None),
    (b"GET /api/v1/controllers/x HTTP/1.1\r\n\r\n", 400, "application/json", None),
    (b"GET /api/v1/controllers/-1 HTTP/1.1\r\n\r\n", 400, "application/json", None),
    (b"GET /api/v1/controllers/01 HTTP/1.1\r\n\r\n", 400, "application/json", None),
    (b"GET /api/v1/controllers/99999 HTTP/1.1\r\n\r\n", 400, "application/json", None),
    (b"GET /api/v1/controllers/7 HTTP/1.1\r\n\r\n", 404, "application/json", None),
    (b"GET /api/v1/controllers/0/disks HTTP/1.1\r\n\r\n", 404, "application/json", None),
    (b"GET /api/v1/controllers/ HTTP/1.1\r\n\r\n", 404, "application/json", None),
    (b"GET /api/v2/controllers HTTP/1.1\r\n\r\n", 404, "application/json", None),
    (b"GET /metrics/extra HTTP/1.1\r\n\r\n", 404, "text/plain; charset=utf-8", None),
    (b"GET /metrics HTTP/1.1\r\nX-Long: " + b"a" * 60000 + b"\r\n\r\n", 431, "text/plain; charset=utf-8", None),
    (b"GET /api/v1/" + b"a" * 60000 + b" HTTP/1.1\r\n\r\n", 414, "text/plain; charset=utf-8", None),
]


def test_bad_requests_get_clear_refusals_and_the_site_is_unchanged(monitored):
    port, _ = monitored
    for request, status, content_type, extra in REFUSALS:
        raw = httpclient.exchange(port, request)
        head, _, body = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        headers = {l.split(":", 1)[0].lower(): l.split(":", 1)[1].strip() for l in lines[1:]}
        assert lines[0].startswith(f"HTTP/1.1 {status} "), (request[:60], raw[:300])
        assert headers["content-type"] == content_type, (request[:60], headers)
        assert int(headers["content-length"]) == len(body), (request[:60], raw[:300])
        if extra:
            assert headers[extra] == "GET, HEAD", headers
        if content_type == "application/json":
            assert json.loads(body)["error"]["status"] == status, body
    # HEAD: the GET's head, no body.
    get_status, get_headers, get_body = response(port, "/api/v1/controllers/7")
    head_status, head_headers, head_body = response(port, "/api/v1/controllers/7", method="HEAD")
    assert (head_status, head_headers["content-length"], head_body) == (get_status, str(len(get_body)), b"")
    # The site still asks for its login, and its pages and refusals are what they were.
    status, _, page = response(port, "/title.htm")
    assert status == 401 and b'name="LOGINPW"' in page, (status, page[:300])
    assert httpclient.exchange(port, b"PUT /title.htm HTTP/1.1\r\n\r\n") == b""
    assert httpclient.exchange(port, b"HEAD / HTTP/1.1\r\n\r\n") == b""
    # And after all that the service answers as before.
    assert api(port, "/api/v1/controllers")[0] == 200


def test_hosts_outside_the_allowlist_get_nothing(monitored):
    port, _ = monitored
    for path in (b"/metrics", b"/api/v1/controllers"):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
            sock.bind(("127.0.0.2", 0))
            sock.settimeout(10)
            try:
                sock.connect(("127.0.0.1", port))
                sock.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: x\r\n\r\n")
                answer = sock.recv(4096)
            except (ConnectionResetError, ConnectionRefusedError):
                answer = b""
            assert answer == b"", answer
