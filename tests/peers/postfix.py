"""A private Postfix instance that takes mail only from SASL-authenticated clients, for the alert
mail tests.

SMTP services on free loopback ports:
- plain_port: plain text, AUTH allowed without TLS, STARTTLS offered;
- tls_port: TLS from the first byte, like port 465;
- submission_port: STARTTLS required before anything else, like port 587;
- self_signed_port: the same with a self-signed certificate;
- no_tls_port: plain text only, STARTTLS never offered.
The certificate of all but self_signed_port is issued by a test authority made for the
instance (ca_file) for the names localhost and 127.0.0.1; the self-signed one
(self_signed_cert) names mail.localtest only. Logins come from a Cyrus sasldb with one user;
the offered mechanisms can be narrowed per test. Every accepted mail lands in one Maildir, whatever
the recipient, one file per recipient.

    server = MailServer(tmp_path)
    server.start()
    ... send as server.user / server.password to 127.0.0.1:server.plain_port ...
    mails = server.wait_for_messages(1)
    assert "sasl_method=LOGIN" in server.maillog()
    server.stop()

The maillog spells the method as the client sent it in AUTH ("sasl_method=ntlm" for "auth ntlm").

Needs root and the packages postfix, sasl2-bin, libsasl2-modules and openssl
(scripts/install-deps.sh). Run the file itself to get an instance to try by hand.
"""

import glob
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time

DEFAULT_MECHANISMS = ("PLAIN", "LOGIN", "CRAM-MD5", "NTLM")
DOMAIN = "mail.localtest"
SINK_UID = 65534  # nobody: owns the delivered mail

MAIN_CF = """\
compatibility_level = 3.6
meta_directory = /etc/postfix
queue_directory = {dir}/queue
data_directory = {dir}/data
mail_owner = postfix
myhostname = {domain}
mydomain = localtest
myorigin = $myhostname
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mydestination =
local_recipient_maps =
relay_domains =
alias_maps =
alias_database =
mynetworks = 127.0.0.0/8
biff = no
append_dot_mydomain = no
smtputf8_enable = no
smtpd_banner = $myhostname ESMTP
# Refusals answer at once instead of after the usual pause.
smtpd_error_sleep_time = 0
in_flow_delay = 0

virtual_mailbox_domains = static:all
virtual_mailbox_base = {dir}/mail
virtual_mailbox_maps = static:sink/
virtual_uid_maps = static:{uid}
virtual_gid_maps = static:{uid}

smtpd_sasl_auth_enable = yes
smtpd_sasl_type = cyrus
smtpd_sasl_path = smtpd
smtpd_sasl_local_domain = {domain}
smtpd_sasl_security_options = noanonymous
smtpd_tls_auth_only = no
smtpd_tls_security_level = may
smtpd_tls_cert_file = {dir}/etc/server-cert.pem
smtpd_tls_key_file = {dir}/etc/server-key.pem
smtpd_relay_restrictions = permit_sasl_authenticated, reject
smtpd_recipient_restrictions = permit_sasl_authenticated, reject

maillog_file = {dir}/maillog
maillog_file_prefixes = /var, /dev/stdout, {dir}
"""

# Every smtpd serves one client and exits, so a changed mechanism list counts from the next
# connection on.
MASTER_CF = """\
127.0.0.1:{plain} inet n - n - - smtpd -o max_use=1
127.0.0.1:{tls} inet n - n - - smtpd -o max_use=1
  -o smtpd_tls_wrappermode=yes -o smtpd_tls_security_level=encrypt -o smtpd_starttls_timeout=5s
127.0.0.1:{submission} inet n - n - - smtpd -o max_use=1
  -o smtpd_tls_security_level=encrypt -o smtpd_tls_auth_only=yes -o smtpd_starttls_timeout=5s
127.0.0.1:{self_signed} inet n - n - - smtpd -o max_use=1
  -o smtpd_tls_security_level=encrypt -o smtpd_tls_auth_only=yes -o smtpd_starttls_timeout=5s
  -o smtpd_tls_cert_file={dir}/etc/self-cert.pem -o smtpd_tls_key_file={dir}/etc/self-key.pem
127.0.0.1:{no_tls} inet n - n - - smtpd -o max_use=1 -o smtpd_tls_security_level=none
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
proxywrite unix -       -       n       -       1       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
local     unix  -       n       n       -       -       local
virtual   unix  -       n       n       -       -       virtual
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
"""

SASL_CONF = """\
pwcheck_method: auxprop
auxprop_plugin: sasldb
mech_list: {mechanisms}
sasldb_path: {dir}/etc/sasl/sasldb2
"""


def _free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def _searchable_by_all(path):
    """True when every directory from / down to path lets other users pass."""
    path = os.path.abspath(path)
    while True:
        if not os.stat(path).st_mode & 0o001:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


def _listening(port):
    """True when something listens on 127.0.0.1:port (read from /proc, no connection made)."""
    wanted = "0100007F:%04X" % port
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[1] == wanted and fields[3] == "0A":
                return True
    return False


def _run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


class MailServer:
    def __init__(self, base_dir, mechanisms=DEFAULT_MECHANISMS, user="alerts", password="Zym-Mail-Pw1"):
        self.base_dir = os.path.abspath(str(base_dir))
        self.mechanisms = tuple(mechanisms)
        self.short_user = user
        self.user = "%s@%s" % (user, DOMAIN)  # the login name clients send
        self.password = password
        self.plain_port = None
        self.tls_port = None
        self.submission_port = None
        self.self_signed_port = None
        self.no_tls_port = None
        self.dir = None
        self._own_dir = False

    # -- lifecycle ---------------------------------------------------------------------------------

    def start(self):
        """Writes a fresh instance and starts it; returns once both ports listen."""
        if self.dir is not None:
            raise RuntimeError("mail server already started")
        os.makedirs(self.base_dir, exist_ok=True)
        # Postfix's unprivileged daemons open the sasldb and the Maildir by absolute path, so every
        # directory above them must be searchable by other users. pytest's tmp_path is not.
        if _searchable_by_all(self.base_dir):
            self.dir = os.path.join(self.base_dir, "postfix")
            if os.path.islink(self.dir):
                os.remove(self.dir)
            shutil.rmtree(self.dir, ignore_errors=True)
            os.makedirs(self.dir)
        else:
            self.dir = tempfile.mkdtemp(prefix="zym-postfix-")
            self._own_dir = True
            link = os.path.join(self.base_dir, "postfix")
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(self.dir, link)
        os.chmod(self.dir, 0o755)
        try:
            self._write_instance()
            self._start_master()
        except BaseException:
            self.stop()
            raise

    def stop(self):
        """Stops the instance and makes sure none of its processes is left."""
        if self.dir is None:
            return
        if os.path.exists(os.path.join(self.etc, "main.cf")):
            subprocess.run(["postfix", "-c", self.etc, "stop"], capture_output=True)
        pid = self._master_pid()
        deadline = time.monotonic() + 5
        while pid and self._alive(pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        if pid and self._alive(pid):
            os.kill(pid, signal.SIGKILL)
        self._kill_leftovers()
        if self._own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            link = os.path.join(self.base_dir, "postfix")
            if os.path.islink(link):
                os.remove(link)
        self.dir = None
        self._own_dir = False

    def pause(self):
        """Stops the running instance but keeps its files and ports, like a server that is down for
        a while; resume() starts it again."""
        pid = self._master_pid()
        subprocess.run(["postfix", "-c", self.etc, "stop"], capture_output=True)
        deadline = time.monotonic() + 10
        while (pid and self._alive(pid)) or _listening(self.plain_port) or _listening(self.tls_port):
            if time.monotonic() >= deadline:
                raise RuntimeError("postfix still runs 10 s after its stop")
            time.sleep(0.02)

    def resume(self):
        self._start_master()

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    # -- settings -----------------------------------------------------------------------------------

    def set_mechanisms(self, mechanisms):
        """Offers only these SASL mechanisms from the next connection on."""
        self.mechanisms = tuple(mechanisms)
        if self.dir is not None:
            self._write_sasl_conf()

    def check(self):
        """Postfix's own complaints about the configuration ('' when none)."""
        # postfix check prints to a terminal only.
        result = subprocess.run(
            ["script", "-qc", "postfix -c %s check" % self.etc, "/dev/null"], capture_output=True, text=True
        )
        return result.stdout.strip()

    # -- results ------------------------------------------------------------------------------------

    def messages(self):
        """Raw delivered mails, oldest first."""
        files = glob.glob(os.path.join(self.mail_dir, "new", "*")) + glob.glob(
            os.path.join(self.mail_dir, "cur", "*")
        )
        files.sort(key=lambda f: (os.stat(f).st_mtime_ns, f))
        result = []
        for path in files:
            with open(path, "rb") as mail:
                result.append(mail.read())
        return result

    def wait_for_messages(self, count, timeout=10.0):
        """Waits until at least count mails were delivered and returns them all."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.messages()
            if len(found) >= count or time.monotonic() >= deadline:
                break
            time.sleep(0.02)
        if len(found) < count:
            raise TimeoutError(
                "%d of %d mails delivered; maillog ends:\n%s" % (len(found), count, self.maillog()[-3000:])
            )
        return found

    def clear_messages(self):
        for path in glob.glob(os.path.join(self.mail_dir, "new", "*")) + glob.glob(
            os.path.join(self.mail_dir, "cur", "*")
        ):
            os.remove(path)

    def maillog(self):
        try:
            with open(os.path.join(self.dir, "maillog"), errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    @property
    def etc(self):
        return os.path.join(self.dir, "etc")

    @property
    def mail_dir(self):
        return os.path.join(self.dir, "mail", "sink")

    # -- internals ----------------------------------------------------------------------------------

    def _write_instance(self):
        # Postfix fills the queue directory itself; the data directory must belong to it.
        os.makedirs(os.path.join(self.etc, "sasl"))
        os.makedirs(os.path.join(self.dir, "queue"))
        data = os.path.join(self.dir, "data")
        os.makedirs(data, mode=0o700)
        os.chown(data, pwd.getpwnam("postfix").pw_uid, 0)
        mail = os.path.join(self.dir, "mail")
        os.makedirs(mail)
        os.chown(mail, SINK_UID, SINK_UID)

        ports = []
        while len(ports) < 5:
            port = _free_port()
            if port not in ports:
                ports.append(port)
        self.plain_port, self.tls_port, self.submission_port, self.self_signed_port, self.no_tls_port = ports
        values = {"dir": self.dir, "domain": DOMAIN, "uid": SINK_UID}
        self._write(os.path.join(self.etc, "main.cf"), MAIN_CF.format(**values))
        master = MASTER_CF.format(plain=self.plain_port, tls=self.tls_port, submission=self.submission_port,
                                  self_signed=self.self_signed_port, no_tls=self.no_tls_port, dir=self.dir)
        self._write(os.path.join(self.etc, "master.cf"), master)
        self._write_sasl_conf()
        self._make_certificates()

        sasldb = os.path.join(self.etc, "sasl", "sasldb2")
        _run(["saslpasswd2", "-p", "-c", "-f", sasldb, "-u", DOMAIN, self.short_user],
             input=self.password + "\n")
        os.chown(sasldb, 0, pwd.getpwnam("postfix").pw_gid)
        os.chmod(sasldb, 0o640)

    @property
    def ca_file(self):
        """The test authority's certificate, which issued the server certificate."""
        return os.path.join(self.etc, "test-ca.pem")

    @property
    def self_signed_cert(self):
        return os.path.join(self.etc, "self-cert.pem")

    def _make_certificates(self):
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        ca_key = os.path.join(self.etc, "test-ca-key.pem")
        _run(["openssl", "req", "-x509", *ec, "-days", "3650", "-subj", "/CN=Zym Test Authority",
              "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
              "-keyout", ca_key, "-out", self.ca_file])
        key = os.path.join(self.etc, "server-key.pem")
        request = os.path.join(self.etc, "server.csr")
        _run(["openssl", "req", "-new", *ec, "-subj", "/CN=" + DOMAIN, "-keyout", key, "-out", request])
        extensions = os.path.join(self.etc, "server.ext")
        with open(extensions, "w") as ext:
            ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
        _run(["openssl", "x509", "-req", "-in", request, "-CA", self.ca_file, "-CAkey", ca_key,
              "-CAcreateserial", "-days", "3650", "-extfile", extensions,
              "-out", os.path.join(self.etc, "server-cert.pem")])
        self_key = os.path.join(self.etc, "self-key.pem")
        _run(["openssl", "req", "-x509", *ec, "-days", "3650", "-subj", "/CN=" + DOMAIN,
              "-keyout", self_key, "-out", self.self_signed_cert])
        for private in (ca_key, key, self_key):
            os.chmod(private, 0o600)

    def _write_sasl_conf(self):
        conf = SASL_CONF.format(mechanisms=" ".join(self.mechanisms), dir=self.dir)
        self._write(os.path.join(self.etc, "sasl", "smtpd.conf"), conf)

    @staticmethod
    def _write(path, text):
        # Whole files only: a starting smtpd must never read half of one.
        partial = path + ".new"
        with open(partial, "w") as handle:
            handle.write(text)
        os.chmod(partial, 0o644)
        # Postfix rereads a file changed within the last second until it looks settled, which
        # costs seconds at start; dated back, it is read once.
        settled = time.time() - 5
        os.utime(partial, (settled, settled))
        os.replace(partial, path)

    def _start_master(self):
        result = subprocess.run(["postfix", "-c", self.etc, "start"], capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError("postfix start failed:\n%s%s" % (result.stdout, result.stderr))
        deadline = time.monotonic() + 10
        ports = (self.plain_port, self.tls_port, self.submission_port, self.self_signed_port, self.no_tls_port)
        while not all(_listening(port) for port in ports):
            if time.monotonic() >= deadline:
                raise RuntimeError("postfix does not listen; maillog:\n%s" % self.maillog())
            time.sleep(0.02)

    def _master_pid(self):
        try:
            with open(os.path.join(self.dir, "queue", "pid", "master.pid")) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    @staticmethod
    def _alive(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().split(") ")[-1][0] != "Z"
        except OSError:
            return False

    def _kill_leftovers(self):
        """Kills any process still running with this instance's configuration."""
        marker = ("MAIL_CONFIG=%s" % self.etc).encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    environment = f.read().split(b"\0")
            except OSError:
                continue
            if marker in environment:
                try:
                    os.kill(int(entry), signal.SIGKILL)
                except ProcessLookupError:
                    pass


if __name__ == "__main__":
    import sys

    server = MailServer(sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="zym-mail-"))
    server.start()
    print("plain %d tls %d submission %d self-signed %d no-tls %d user %s password %s dir %s ca %s"
          % (server.plain_port, server.tls_port, server.submission_port, server.self_signed_port,
             server.no_tls_port, server.user, server.password, server.dir, server.ca_file), flush=True)
    try:
        sys.stdin.read()
    finally:
        server.stop()
