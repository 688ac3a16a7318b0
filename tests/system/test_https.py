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
