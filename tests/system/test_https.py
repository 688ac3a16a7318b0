"""The configuration site over TLS with this installation's own certificate."""

import os
import stat
import subprocess

import httpclient
from conftest import free_tcp_port, read_file, write_config


def openssl_handshake(port, version):
    result = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", version, "-quiet",
                             "-ign_eof"], input=b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", capture_output=True,
                            timeout=30)
    return result.stdout


def test_https_site_with_generated_certificate(installation):
    port = free_tcp_port()
    write_config(installation.program_dir, f"[GENERAL]\nHTTPPort={port}\nHTTPS=YES\n")
    manager = installation.start()
    assert httpclient.wait_for_port(port)

    result = subprocess.run(["curl", "-sk", "--max-time", "10", f"https://127.0.0.1:{port}/"], capture_output=True,
                            timeout=30)
    assert b"<title>ZYMHTTP Configuration</title>" in result.stdout
    result = subprocess.run(["curl", "-sk", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                             f"https://127.0.0.1:{port}/missing"], capture_output=True, timeout=30)
    assert result.stdout == b"404"
    # Plain HTTP on a TLS port gets no page.
    assert b"ZYMHTTP" not in httpclient.get(port, "/", timeout=3)

    for version in ("-tls1_2", "-tls1_3"):
        assert b"HTTP/1.1 200 OK" in openssl_handshake(port, version), version

    key = installation.path("zymhttpsrv-key.pem")
    certificate = installation.path("zymhttpsrv-cert.pem")
    assert stat.S_IMODE(os.stat(key).st_mode) == 0o600
    assert "PRIVATE KEY" in read_file(key)
    first = read_file(certificate)

    # A restart reuses the pair made on first use.
    manager.stop()
    installation.start()
    assert httpclient.wait_for_port(port)
    assert read_file(certificate) == first


def test_lower_case_yes_keeps_tls_off(installation):
    port = free_tcp_port()
    write_config(installation.program_dir, f"[GENERAL]\nHTTPPort={port}\nHTTPS=yes\n")
    installation.start()
    assert httpclient.split(httpclient.get(port, "/"))[0].startswith("HTTP/1.1 200 OK")
    assert not os.path.exists(installation.path("zymhttpsrv-key.pem"))


def test_configured_certificate_is_used(installation, tmp_path):
    key, certificate = str(tmp_path / "key.pem"), str(tmp_path / "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate,
                    "-days", "2", "-subj", "/CN=configured.example"], check=True, capture_output=True)
    port = free_tcp_port()
    write_config(installation.program_dir,
                 f"[GENERAL]\nHTTPPort={port}\nHTTPS=YES\n[CERTIFICATE]\nfile={certificate}\nKey={key}\n")
    installation.start()
    assert httpclient.wait_for_port(port)
    result = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}"], input=b"",
                            capture_output=True, timeout=30)
    assert b"configured.example" in result.stdout
    assert not os.path.exists(installation.path("zymhttpsrv-key.pem"))


def make_chain(directory):
    """A root, an intermediate and a server certificate for localhost; returns the root's
    path, the chain file (server first, then the intermediate) and the server's key."""
    def run(*arguments):
        subprocess.run(["openssl", *arguments], check=True, capture_output=True, timeout=60)

    path = lambda name: str(directory / name)
    with open(path("ca.ext"), "w") as handle:
        handle.write("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n")
    with open(path("leaf.ext"), "w") as handle:
        handle.write("basicConstraints=CA:FALSE\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n"
                     "extendedKeyUsage=serverAuth\n")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("root.key"), "-out", path("root.pem"),
        "-days", "2", "-subj", "/CN=Test Root", "-addext", "basicConstraints=critical,CA:TRUE")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", path("mid.key"), "-out", path("mid.csr"),
        "-subj", "/CN=Test Intermediate")
    run("x509", "-req", "-in", path("mid.csr"), "-CA", path("root.pem"), "-CAkey", path("root.key"),
        "-CAcreateserial", "-days", "2", "-extfile", path("ca.ext"), "-out", path("mid.pem"))
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", path("server.key"), "-out", path("server.csr"),
        "-subj", "/CN=admin.example")
    run("x509", "-req", "-in", path("server.csr"), "-CA", path("mid.pem"), "-CAkey", path("mid.key"),
        "-CAcreateserial", "-days", "2", "-extfile", path("leaf.ext"), "-out", path("server.pem"))
    with open(path("chain.pem"), "w") as handle:
        handle.write(read_file(path("server.pem")) + read_file(path("mid.pem")))
    return path("root.pem"), path("chain.pem"), path("server.key")


def s_client(port, *options):
    result = subprocess.run(["openssl", "s_client", "-brief", "-connect", f"127.0.0.1:{port}", *options],
                            input=b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", capture_output=True, timeout=30)
    return result.returncode, (result.stdout + result.stderr).decode(errors="replace")


def test_configured_chain_verifies_and_only_modern_suites_are_offered(installation, tmp_path):
    root, chain, key = make_chain(tmp_path)
    port = free_tcp_port()
    write_config(installation.program_dir,
                 f"[GENERAL]\nHTTPPort={port}\nHTTPS=YES\n[CERTIFICATE]\nfile={chain}\nKey={key}\n")
    installation.start()
    assert httpclient.wait_for_port(port)

    # Trusting only the root proves the intermediate is sent along.
    for version in ("-tls1_2", "-tls1_3"):
        status, output = s_client(port, version, "-CAfile", root, "-verify_return_error", "-verify_hostname",
                                  "localhost", "-ign_eof")
        assert status == 0 and "Verification: OK" in output, output
        assert "HTTP/1.1 200 OK" in output, output
        print(f"s_client {version}: " + " | ".join(line for line in output.splitlines()
                                                   if line.startswith(("Protocol version", "Ciphersuite"))))
    status, output = s_client(port, "-tls1_2", "-ign_eof")
    assert "Protocol version: TLSv1.2" in output and "Ciphersuite: ECDHE-RSA-AES" in output, output
    assert "-GCM-" in output, output

    # Old suites are refused by the service; security level 0 keeps the client from refusing first.
    for cipher in ("ECDHE-RSA-AES128-SHA", "ECDHE-RSA-AES256-SHA384", "AES128-GCM-SHA256"):
        status, output = s_client(port, "-tls1_2", "-cipher", cipher + ":@SECLEVEL=0")
        assert status != 0 and "HTTP/1.1 200 OK" not in output, (cipher, output)
    status, output = s_client(port, "-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0")
    assert status != 0 and "HTTP/1.1 200 OK" not in output, output
    assert not os.path.exists(installation.path("zymhttpsrv-key.pem"))
    assert "Serving certificate [" + chain + "]" in installation.errorlog()


def test_configured_certificate_that_does_not_load_gives_way_to_the_generated_one(installation, tmp_path):
    _, chain, _ = make_chain(tmp_path)
    other_key = str(tmp_path / "root.key")  # a key that does not belong to the certificate
    port = free_tcp_port()
    write_config(installation.program_dir,
                 f"[GENERAL]\nHTTPPort={port}\nHTTPS=YES\n[CERTIFICATE]\nfile={chain}\nKey={other_key}\n")
    installation.start()
    assert httpclient.wait_for_port(port)
    # A client that names no version gets TLS 1.3.
    status, output = s_client(port, "-ign_eof")
    assert "HTTP/1.1 200 OK" in output and "Protocol version: TLSv1.3" in output, output
    print("s_client (no version given): " + " | ".join(
        line for line in output.splitlines() if line.startswith(("Protocol version", "Ciphersuite", "Peer sig"))))
    generated = installation.path("zymhttpsrv-cert.pem")
    assert os.path.exists(generated)
    status, output = s_client(port, "-tls1_3", "-CAfile", generated, "-verify_return_error", "-ign_eof")
    assert status == 0 and "Verification: OK" in output, output
    log = installation.errorlog()
    assert f"Failed to load certificate [{chain}] or key [{other_key}]: " in log, log
    assert "Using this installation's own certificate instead." in log, log
