"""Reading the service's monitoring paths in tests: the metrics parsed into samples, the
JSON API's answers, and waiting for either to show a state."""

import json
import re
import time

import httpclient

SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"(?:,|$)')


def unescape(value):
    return re.sub(r'\\(.)', lambda m: "\n" if m.group(1) == "n" else m.group(1), value)


def parse_metrics(text):
    """{(name, frozenset of (label, value)): float} of every sample line."""
    samples = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        match = SAMPLE.match(line)
        assert match, f"not a sample line: {line!r}"
        labels = frozenset((k, unescape(v)) for k, v in LABEL.findall(match.group(2) or ""))
        samples[(match.group(1), labels)] = float(match.group(3))
    return samples


def response(port, path, method="GET"):
    """(status, headers dict with lower-case names, body bytes) of one request."""
    raw = httpclient.exchange(port, f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return int(lines[0].split()[1]), headers, body


def metrics_text(port):
    status, headers, body = response(port, "/metrics")
    assert status == 200, (status, body[:300])
    assert headers["content-type"] == "text/plain; version=0.0.4; charset=utf-8", headers
    return body.decode("utf-8")


def api(port, path):
    status, headers, body = response(port, path)
    assert headers["content-type"] == "application/json", headers
    return status, json.loads(body)


def value(samples, name, **labels):
    """The value of the one sample with these labels (among others); None when there is none."""
    want = set(labels.items())
    found = [v for (n, l), v in samples.items() if n == name and want <= set(l)]
    assert len(found) <= 1, (name, labels, found)
    return found[0] if found else None


def wait_for(fetch, check, what, timeout=30.0):
    """Fetches until check(result) holds; fails naming what was awaited and what came last."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = fetch()
        if check(last):
            return last
        time.sleep(0.2)
    raise AssertionError(f"waited {timeout} s for {what}; last seen: {str(last)[:2000]}")
