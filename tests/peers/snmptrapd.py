"""Trap receivers for the system tests: a real net-snmp snmptrapd on a free loopback UDP
port, and a plain UDP sink that keeps every datagram as it came.

    receiver = TrapReceiver(tmp_path, communities=("public",),
                            v3_users=[("public", controller_engine_id("00-1B-4D-12-34-56"))])
    receiver.start()
    ... point the sender at 127.0.0.1:receiver.port ...
    trap = receiver.wait_for_traps(1)[0]
    receiver.stop()

Every trap is a dict:
    enterprise  "1.3.6.1.4.1.59203.1.1" (v1; "" for v2c and v3)
    agent       the v1 agent-addr ("0.0.0.0" for v2c and v3)
    generic     v1 generic-trap number (0 for v2c and v3)
    specific    v1 specific-trap number (0 for v2c and v3)
    uptime      v1 time-stamp; for v2c and v3 the sysUpTime.0 binding (hundredths)
    version     "1", "2c" or "3"
    community   v1 and v2c: the community; user: v3: the user name ("" otherwise)
    trap_oid    v2c and v3: the snmpTrapOID.0 binding ("" for v1)
    source      "UDP: [127.0.0.1]:40001->[127.0.0.1]:PORT"
    bindings    [(oid, value), ...], OIDs without the leading dot
    types       [(oid, type), ...], the type net-snmp printed ("STRING", "Hex-STRING", ...)

Binding values: STRING as text (quotes and escapes removed), Hex-STRING (net-snmp's choice
for octets that are not printable ASCII) as bytes, INTEGER, Counter32, Gauge32, Counter64
and Timeticks as int, OID without the leading dot, IpAddress as text, NULL as None,
anything else as the text net-snmp printed.

Needs the Debian package snmptrapd (and snmp for the snmptrap client). Neither the
receiver nor clients run with snmp_client_env() touch /var/lib/snmp.
"""

import os
import shutil
import socket
import subprocess
import threading
import time

from .processes import stop_process

SNMPTRAPD = shutil.which("snmptrapd") or "/usr/sbin/snmptrapd"
SNMPTRAP = shutil.which("snmptrap") or "/usr/bin/snmptrap"

ENTERPRISE = 59203
SYS_UPTIME = "1.3.6.1.2.1.1.3.0"
SNMP_TRAP_OID = "1.3.6.1.6.3.1.1.4.1.0"

# Each trap is one record between these marks; the bindings are separated by a tab.
_BEGIN = "@@TRAP@@"
_END = "@@END@@"
_FORMAT = _BEGIN + r"%N|%A|%w|%q|%T|%b|%P|%V\t%v" + _END + r"\n"


def available():
    """True when snmptrapd is installed."""
    return os.path.exists(SNMPTRAPD)


def controller_engine_id(mac):
    """The engine ID (hex) the simulated controllers put in their SNMPv3 traps:
    80 00 E7 43 03 and the MAC ("00-1B-4D-12-34-56" or with colons)."""
    digits = mac.replace("-", "").replace(":", "").lower()
    if len(digits) != 12:
        raise ValueError("MAC needs six bytes: %r" % mac)
    return "8000%04x03%s" % (ENTERPRISE, digits)


def snmp_client_env(state_dir, base=None):
    """An environment for the net-snmp clients (snmptrap, snmpget) that keeps their
    configuration and state in state_dir instead of /var/lib/snmp and ~/.snmp."""
    os.makedirs(state_dir, exist_ok=True)
    env = dict(os.environ if base is None else base)
    env.update(SNMP_PERSISTENT_DIR=str(state_dir), SNMPCONFPATH=str(state_dir), MIBS="")
    return env


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _udp_listening(port):
    """True when some socket is bound to 127.0.0.1:port (UDP)."""
    wanted = "0100007F:%04X" % port
    try:
        with open("/proc/net/udp") as table:
            return any(line.split()[1] == wanted for line in table.readlines()[1:])
    except OSError:
        return False


class TrapReceiver:
    """snmptrapd in the foreground, logging every accepted trap to base_dir/traps.log.

    communities: v1/v2c communities it accepts (others are dropped unlogged).
    v3_users: (user, engine ID as hex or bytes) pairs it accepts noAuthNoPriv v3 traps from.
    """

    def __init__(self, base_dir, communities=("public",), v3_users=()):
        self.base_dir = str(base_dir)
        self.communities = tuple(communities)
        self.v3_users = [(user, engine.hex() if isinstance(engine, bytes) else engine.lower().removeprefix("0x"))
                         for user, engine in v3_users]
        self.port = None
        self.process = None
        self.log_path = os.path.join(self.base_dir, "traps.log")
        self.conf_path = os.path.join(self.base_dir, "snmptrapd.conf")
        self.state_dir = os.path.join(self.base_dir, "snmptrapd-state")

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _write_conf(self):
        lines = ["authCommunity log %s" % community for community in self.communities]
        for user, engine in self.v3_users:
            lines.append("createUser -e 0x%s %s" % (engine, user))
            lines.append("authUser log %s noauth" % user)
        lines += ["format1 " + _FORMAT, "format2 " + _FORMAT]
        with open(self.conf_path, "w") as conf:
            conf.write("\n".join(lines) + "\n")

    def start(self, timeout=10.0):
        """Starts snmptrapd and returns once it listens; another port is tried when the
        chosen one was taken in between."""
        os.makedirs(self.base_dir, exist_ok=True)
        self._write_conf()
        for _ in range(5):
            # Fresh state each time: snmptrapd saves its users there on exit.
            shutil.rmtree(self.state_dir, ignore_errors=True)
            os.makedirs(self.state_dir)
            if os.path.exists(self.log_path):
                os.remove(self.log_path)
            port = free_udp_port()
            env = dict(os.environ, SNMP_PERSISTENT_DIR=self.state_dir, SNMPCONFPATH=self.state_dir, MIBS="")
            output = open(os.path.join(self.base_dir, "snmptrapd.out"), "ab")
            self.process = subprocess.Popen(
                [SNMPTRAPD, "-f", "-C", "-c", self.conf_path, "-m", "", "-On", "-Lf", self.log_path,
                 "udp:127.0.0.1:%d" % port],
                env=env, stdout=output, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            output.close()
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline and self.process.poll() is None:
                if _udp_listening(port):
                    self.port = port
                    return self
                time.sleep(0.02)
            if self.process.poll() is None:
                self.stop()
                raise RuntimeError("snmptrapd did not listen on port %d within %.0f s" % (port, timeout))
        raise RuntimeError("snmptrapd would not start: see %s/snmptrapd.out" % self.base_dir)

    def stop(self):
        stop_process(self.process, 5)
        self.process = None

    def log_text(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="surrogateescape") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def traps(self):
        """Every trap logged so far, oldest first."""
        return parse_log(self.log_text())

    def wait_for_traps(self, count, timeout=10.0):
        """The traps once at least count have arrived; raises TimeoutError otherwise."""
        deadline = time.monotonic() + timeout
        while True:
            traps = self.traps()
            if len(traps) >= count:
                return traps
            if time.monotonic() >= deadline:
                raise TimeoutError("%d of %d traps after %.1f s; log:\n%s" % (len(traps), count, timeout,
                                                                                self.log_text()))
            time.sleep(0.05)


class DatagramSink:
    """A UDP socket on a free loopback port that keeps every datagram, byte for byte."""

    def __init__(self, host="127.0.0.1"):
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._socket.bind((host, 0))
        self._socket.settimeout(0.1)
        self.port = self._socket.getsockname()[1]
        self._received = []  # (bytes, (host, port))
        self._lock = threading.Condition()
        self._running = True
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _loop(self):
        while self._running:
            try:
                data, sender = self._socket.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                break
            with self._lock:
                self._received.append((data, sender))
                self._lock.notify_all()

    def datagrams(self):
        """The payloads so far, oldest first."""
        with self._lock:
            return [data for data, _ in self._received]

    def senders(self):
        with self._lock:
            return [sender for _, sender in self._received]

    def wait_for(self, count, timeout=10.0):
        """The payloads once at least count have arrived; raises TimeoutError otherwise."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while len(self._received) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("%d of %d datagrams after %.1f s" % (len(self._received), count, timeout))
                self._lock.wait(left)
            return [data for data, _ in self._received]

    def close(self):
        self._running = False
        self._thread.join(2)
        self._socket.close()


# --- parsing what snmptrapd logged -------------------------------------------------------


def parse_log(text):
    """The traps in a traps.log written with this module's format; a record still being
    written at the end is left out, text between records (snmptrapd's own messages) is
    skipped."""
    traps = []
    at = 0
    while True:
        start = text.find(_BEGIN, at)
        if start < 0:
            return traps
        try:
            trap, at = _parse_record(text, start + len(_BEGIN))
        except _Incomplete:
            return traps
        traps.append(trap)


class _Incomplete(Exception):
    pass


def _take_until(text, at, mark):
    end = text.find(mark, at)
    if end < 0:
        raise _Incomplete()
    return text[at:end], end + len(mark)


def _parse_record(text, at):
    enterprise, at = _take_until(text, at, "|")
    agent, at = _take_until(text, at, "|")
    generic, at = _take_until(text, at, "|")
    specific, at = _take_until(text, at, "|")
    uptime, at = _take_until(text, at, "|")
    source, at = _take_until(text, at, "|")
    # The security text runs to the "|" that comes before the bindings (or the end mark).
    security_end = at
    while True:
        bar = text.find("|", security_end)
        if bar < 0:
            raise _Incomplete()
        if text.startswith(".", bar + 1) or text.startswith(_END, bar + 1):
            break
        security_end = bar + 1
    security = text[at:bar]
    at = bar + 1
    bindings, types = [], []
    while not text.startswith(_END, at):
        if len(text) <= at:
            raise _Incomplete()
        oid, value_type, value, at = _parse_binding(text, at)
        bindings.append((oid, value))
        types.append((oid, value_type))
        if text.startswith("\t", at):
            at += 1
    at += len(_END)

    trap = {
        "enterprise": enterprise.lstrip("."),
        "agent": agent,
        "generic": int(generic),
        "specific": int(specific.lstrip(".") or 0),
        "uptime": int(uptime),
        "source": source,
        "security": security,
        "bindings": bindings,
        "types": types,
        "version": "",
        "community": "",
        "user": "",
        "trap_oid": "",
    }
    # "TRAP, SNMP v1, community public" / "TRAP2, SNMP v3, user public, context "
    for part in security.split(", "):
        if part.startswith("SNMP v"):
            trap["version"] = part[len("SNMP v"):]
        elif part.startswith("community "):
            trap["community"] = part[len("community "):]
        elif part.startswith("user "):
            trap["user"] = part[len("user "):]
    values = dict(bindings)
    if trap["version"] != "1":
        trap["uptime"] = values.get(SYS_UPTIME, trap["uptime"])
        trap["trap_oid"] = values.get(SNMP_TRAP_OID, "")
    return trap, at


def _parse_binding(text, at):
    """One "OID = TYPE: VALUE" (or "OID = \"\"" for an empty string, "OID = NULL")."""
    oid, at = _take_until(text, at, " = ")
    oid = oid.lstrip(".")
    if text.startswith('""', at):
        return oid, "STRING", "", at + 2
    if text.startswith('"', at):
        value, at = _quoted(text, at)
        return oid, "STRING", value, at
    colon = text.find(": ", at)
    plain_end = _plain_end(text, at)
    if colon < 0 or colon > plain_end:
        # A value without a type word, NULL for one.
        raw = text[at:plain_end]
        return oid, raw, None if raw == "NULL" else raw, plain_end
    value_type = text[at:colon]
    at = colon + 2
    if text.startswith('"', at):
        value, at = _quoted(text, at)
        return oid, value_type, value, at
    end = _plain_end(text, at)
    return oid, value_type, _convert(value_type, text[at:end]), end


def _plain_end(text, at):
    """Where an unquoted value ends: at the tab before the next binding or the end mark."""
    ends = [i for i in (text.find("\t", at), text.find(_END, at)) if i >= 0]
    if not ends:
        raise _Incomplete()
    return min(ends)


def _quoted(text, at):
    """A double-quoted value with backslash escapes; returns the text and the end."""
    out = []
    i = at + 1
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append(text[i + 1])
            i += 2
            continue
        if c == '"':
            return "".join(out), i + 1
        out.append(c)
        i += 1
    raise _Incomplete()


def _convert(value_type, raw):
    if value_type == "Hex-STRING":
        return bytes.fromhex(raw)
    if value_type in ("INTEGER", "Counter32", "Gauge32", "Counter64", "UInteger32", "Unsigned32"):
        digits = raw.split()[0] if raw.split() else raw
        try:
            return int(digits)
        except ValueError:
            return raw  # an enumeration's label
    if value_type == "Timeticks":
        # "(4321) 0:00:43.21"
        return int(raw[raw.index("(") + 1:raw.index(")")])
    if value_type == "OID":
        return raw.lstrip(".")
    return raw
