#!/usr/bin/env python3
"""Throws random and mutated input at the service's ports for a while, then checks that it
still serves and printed no sanitizer report.

Usage: tests/tools/fuzz_service.py [BUILD_DIR] [SECONDS] [SEED]
(BUILD_DIR defaults to build-asan: scripts/build.sh asan builds it). Run it under
`flock /tmp/zym-ports.lock`, like the system tests: it uses the fixed monitor ports.

The input: mutated SNMP gets and bulk gets on the relay ports, mutated frames on the root
and controller monitor ports (those the service passes through reach the simulator's
firmware), and requests with mutated lines, bodies and Content-Length values on the
configuration port and the proxy ports. Posted forms never carry a port setting, so the
service stays where it is."""

import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from servicemanager import ServiceManager  # noqa: E402

CONFIG_PORT, SNMP_PORT, ROOT_MONITOR = 24001, 24101, 7890
SNMP_GET = bytes.fromhex("302602010004067075626c6963a019020101020100020100300e300c06082b060102010105000500")
SNMP_BULK = bytes.fromhex("302902010104067075626c6963a51c020400000001020100020105"
                          "3010300e060a2b060102010101000500000500")
PATHS = ["/", "/gencfg.htm", "/mailcfg.htm", "/snmpcfg.htm", "/ctrllist.htm", "/GENCFG", "/MAILCFG", "/SNMPCFG",
         "/RESCANDEVICE", "/COLLECTSUPPORTDATA", "/dtree.js", "/settings.htm", "/4k.htm"]
KEYS = ["SMTPPort", "Server", "CFM", "MailAddr1", "EvtLevel", "TrapIp1", "Community", "BindingIp", "LogLevel",
        "HTTPS", "sysname"]
VALUES = ["1", "0", "70000", "-1", "YES", "%0d%0a[X]", "a" * 300, "10.0.0.300", "", " "]


def frame(payload):
    body = bytes([len(payload) & 0xFF, len(payload) >> 8]) + bytes(payload)
    return b"\x5e\x01\x61" + body + bytes([sum(body) & 0xFF])


def mutate(rnd, data):
    data = bytearray(data)
    for _ in range(rnd.randint(1, 6)):
        op = rnd.randint(0, 4)
        if op == 0 and data:
            data[rnd.randrange(len(data))] = rnd.randrange(256)
        elif op == 1 and data:
            del data[rnd.randrange(len(data)):]
        elif op == 2:
            data.insert(rnd.randrange(len(data) + 1), rnd.randrange(256))
        elif op == 3 and data:
            at = rnd.randrange(len(data))
            data[at:at] = data[at:at + rnd.randint(1, 40)] * rnd.randint(1, 30)
        else:
            data[rnd.randrange(len(data) + 1):] = bytes(rnd.randrange(256) for _ in range(rnd.randint(0, 50)))
    return bytes(data)


def http_request(rnd):
    path = rnd.choice(PATHS)
    if rnd.random() < 0.5:
        return f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode()
    body = "&".join(f"{rnd.choice(KEYS)}={rnd.choice(VALUES)}" for _ in range(rnd.randint(0, 8)))
    length = rnd.choice([len(body), len(body) + 5, -3, 99999999999, "x"])
    return f"POST {path} HTTP/1.1\r\nContent-Length: {length}\r\n\r\n{body}".encode()


def exchange(port, request):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.3) as connection:
            connection.sendall(request)
            return connection.recv(65536)
    except OSError:
        return b""


def main():
    build = os.path.join(ROOT, sys.argv[1] if len(sys.argv) > 1 else "build-asan")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 120
    rnd = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    base = tempfile.mkdtemp(prefix="zym-fuzz-")
    program = os.path.join(base, "program")
    os.makedirs(program)
    shutil.copy2(os.path.join(build, "zymhttp", "ZymHttpSrv"), program)
    with open(os.path.join(program, "zymhttpsrv.conf"), "w") as config:
        config.write(f"[GENERAL]\nHTTPPort={CONFIG_PORT}\nSNMPPort={SNMP_PORT}\nLogLevel=1\n")
    manager = ServiceManager(program, os.path.join(base, "run"), {"ZYM_IDLE_TIMEOUT_SECONDS": "2"})
    simulator_log = os.path.join(base, "zymsim.log")
    with open(simulator_log, "wb") as log:
        simulator = subprocess.Popen([os.path.join(build, "zymsim", "zymsim")], env=manager.env, stdout=log,
                                     stderr=subprocess.STDOUT)
    sent = 0
    try:
        time.sleep(1)
        manager.start()
        assert manager.wait_for_status("running", 60), "the service did not start"
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline and manager.process.poll() is None:
                kind = rnd.randint(0, 9)
                if kind <= 3:
                    relay = ("127.0.0.1", SNMP_PORT + rnd.randint(0, 1))
                    udp.sendto(mutate(rnd, rnd.choice([SNMP_GET, SNMP_BULK])), relay)
                elif kind == 4:
                    command = [rnd.choice([0xD0, 0xD1, 0xF4, 0x23, 0x13, 0x41, 0x42])]
                    payload = command + [rnd.randrange(256) for _ in range(rnd.randint(0, 8))]
                    udp.sendto(mutate(rnd, frame(payload)), ("127.0.0.1", ROOT_MONITOR + rnd.randint(0, 2)))
                else:
                    request = http_request(rnd)
                    exchange(CONFIG_PORT + rnd.choice([0, 0, 0, 1, 2]),
                             mutate(rnd, request) if rnd.random() < 0.5 else request)
                sent += 1
        serving = exchange(CONFIG_PORT, b"GET / HTTP/1.1\r\n\r\n").startswith(b"HTTP/1.1 200")
        alive = manager.process.poll() is None
    finally:
        manager.close()
        simulator.terminate()
        simulator.wait()
    reports = [name for name, text in (("service", manager.output()), ("simulator", open(simulator_log).read()))
               if "Sanitizer" in text or "runtime error:" in text]
    print(f"inputs={sent} alive={alive} serving={serving} sanitizer reports={reports or 'none'} ({base})")
    return 0 if alive and serving and not reports else 1


if __name__ == "__main__":
    sys.exit(main())
