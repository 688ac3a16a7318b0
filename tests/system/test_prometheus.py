"""The real Prometheus against the running service and simulator: it scrapes the metrics,
holds the simulator's values, and the example alerting rules fire when a volume degrades.
The example rules also pass promtool's checks and their own unit tests."""

import os
import subprocess

import httpclient
import pytest
from conftest import ROOT, free_tcp_port, write_config
from monitoring import wait_for
from peers.prometheus import Prometheus
from simulator import Simulator

EXAMPLES = os.path.join(ROOT, "docs", "monitoring")

# Prometheus and promtool do not run the service's code under the sanitizers: one run is enough.
pytestmark = pytest.mark.release_only


@pytest.mark.parametrize("command", [
    ["check", "rules", "alerts.rules.yml"],
    ["test", "rules", "alerts.test.yml"],
    ["check", "config", "prometheus.yml"],
])
def test_example_files_pass_promtool(command):
    result = subprocess.run(["promtool", *command], cwd=EXAMPLES, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "SUCCESS" in result.stdout, result.stdout


# The example Alertmanager route: a valid configuration, critical alerts to the on-call
# receiver at once, the rest to the team.
@pytest.mark.parametrize("labels,receiver", [
    (["severity=critical", "alertname=ZymDriveFailed"], "storage-oncall"),
    (["severity=warning", "alertname=ZymTemperatureHigh"], "storage-team"),
])
def test_example_alertmanager_route(labels, receiver):
    check = subprocess.run(["amtool", "check-config", "alertmanager.yml"], cwd=EXAMPLES, capture_output=True,
                           text=True, timeout=120)
    assert check.returncode == 0 and "SUCCESS" in check.stdout, check.stdout + check.stderr
    routed = subprocess.run(["amtool", "config", "routes", "test", "--config.file=alertmanager.yml", *labels],
                            cwd=EXAMPLES, capture_output=True, text=True, timeout=120)
    assert routed.returncode == 0 and routed.stdout.strip() == receiver, routed.stdout + routed.stderr


def test_prometheus_scrapes_the_service_and_the_example_rules_fire(installation, tmp_path):
    port = free_tcp_port()
    write_config(installation.program_dir,
                 f"[GENERAL]\nHTTPPort={port}\nSNMPPort={free_tcp_port()}\nEventPollingInterval=1\n"
                 "BindingIp=127.0.0.1\n")
    manager = installation.manager()
    simulator = Simulator(manager.env).start((0, 1))
    prometheus = None
    try:
        manager.start()
        assert manager.wait_for_status("running", 60), installation.errorlog()
        assert httpclient.wait_for_port(port), installation.errorlog()
        prometheus = Prometheus(tmp_path / "prometheus", free_tcp_port(1), [f"127.0.0.1:{port}"],
                                [os.path.join(EXAMPLES, "alerts.rules.yml")])
        prometheus.start()

        def labelled(result, **labels):
            return {v for l, v in result.items() if set(labels.items()) <= set(l)}

        up = wait_for(lambda: prometheus.query("zym_controller_up"), lambda r: len(r) == 2,
                      "both controllers' zym_controller_up in Prometheus")
        assert set(up.values()) == {1.0}, up
        info = prometheus.query("zym_controller_info")
        assert {dict(l)["serial"] for l in info} == {"Z1880A0001", "Z1210B0042"}, info
        series = wait_for(lambda: prometheus.query('zym_volume_state{controller="0",volume="5"} == 1'),
                          lambda r: len(r) == 1, "volume 5's state in Prometheus")
        assert dict(next(iter(series)))["state"] == "normal", series
        temperature = prometheus.query('zym_sensor_temperature_celsius{controller="0",sensor="CPU Temperature"}')
        assert list(temperature.values()) == [52.0], temperature
        assert labelled(prometheus.query("up"), job="zymhttpsrv") == {1.0}

        simulator.control("volume", 0, 5, "degraded")
        wait_for(lambda: prometheus.query('zym_volume_state{controller="0",volume="5",state="degraded"}'),
                 lambda r: list(r.values()) == [1.0], "volume 5 degraded in Prometheus")
        firing = wait_for(prometheus.alerts,
                          lambda alerts: any(a["labels"]["alertname"] == "ZymVolumeDegraded"
                                             and a["state"] == "firing" for a in alerts),
                          "the example rule ZymVolumeDegraded firing")
        alert = next(a for a in firing if a["labels"]["alertname"] == "ZymVolumeDegraded")
        assert (alert["labels"]["controller"], alert["labels"]["volume"], alert["labels"]["state"]) == \
            ("0", "5", "degraded"), alert
        assert alert["annotations"]["summary"] == \
            f"Volume 5 of controller 0 on 127.0.0.1:{port} is degraded", alert
        # The RAID set holding the volume degrades with it; nothing else about volumes fires.
        assert any(a["labels"]["alertname"] == "ZymRaidSetDegraded" and a["labels"]["raidset"] == "1"
                   for a in prometheus.alerts()), prometheus.alerts()
    finally:
        if prometheus:
            prometheus.stop()
        simulator.stop()
