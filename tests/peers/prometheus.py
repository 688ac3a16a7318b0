"""A private Prometheus server (the Debian package's) scraping the service under test:
its own configuration, storage and port, queried through its HTTP API."""

import json
import os
import subprocess
import time
import urllib.parse
import urllib.request

from peers.processes import stop_process

PROMETHEUS = "/usr/bin/prometheus"


class Prometheus:
    def __init__(self, directory, port, targets, rule_files):
        self.directory = str(directory)
        self.port = port
        os.makedirs(self.directory, exist_ok=True)
        self.config = os.path.join(self.directory, "prometheus.yml")
        rules = "".join(f"  - {path}\n" for path in rule_files)
        target_list = ", ".join(f'"{t}"' for t in targets)
        with open(self.config, "w") as handle:
            handle.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
                         f"rule_files:\n{rules}"
                         "scrape_configs:\n  - job_name: zymhttpsrv\n"
                         f"    static_configs:\n      - targets: [{target_list}]\n")
        self.process = None

    def start(self, timeout=60):
        self.log = open(os.path.join(self.directory, "prometheus.log"), "ab")
        self.process = subprocess.Popen(
            [PROMETHEUS, f"--config.file={self.config}",
             f"--storage.tsdb.path={os.path.join(self.directory, 'data')}",
             f"--web.listen-address=127.0.0.1:{self.port}"],
            stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            assert self.process.poll() is None, f"prometheus exited: {self.log_text()[-2000:]}"
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/-/ready", timeout=5) as answer:
                    if answer.status == 200:
                        return self
            except OSError:
                pass
            time.sleep(0.2)
        raise AssertionError(f"prometheus not ready within {timeout} s: {self.log_text()[-2000:]}")

    def log_text(self):
        with open(os.path.join(self.directory, "prometheus.log"), "rb") as handle:
            return handle.read().decode("utf-8", "replace")

    def get(self, path, **params):
        url = f"http://127.0.0.1:{self.port}{path}"
        if params:
            url += "?" + urllib.parse.urlencode(params)
        with urllib.request.urlopen(url, timeout=10) as answer:
            body = json.load(answer)
        assert body["status"] == "success", body
        return body["data"]

    def query(self, expression):
        """{frozenset of labels (without __name__): float value} of an instant query."""
        result = self.get("/api/v1/query", query=expression)["result"]
        return {frozenset((k, v) for k, v in r["metric"].items() if k != "__name__"): float(r["value"][1])
                for r in result}

    def alerts(self):
        return self.get("/api/v1/alerts")["alerts"]

    def stop(self):
        stop_process(self.process)
        if self.process:
            self.log.close()
