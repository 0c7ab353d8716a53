#!/usr/bin/env python3
"""Runs zv_component_tests.exe against live servers on loopback: three
reference services (DIME, MIME, MTOM attachments) over a sample content
folder with a 64 MiB package, the scriptable test server, an https server
with a self-signed certificate, a port where nothing listens, squid
asking for Basic credentials in front of an https origin whose certificate
comes from a root made for the run, and a scratch folder on another volume
(drive Y:). ZVSoap.dll is registered with the prefix's regsvr32 first.
The large downloads and the claimed-length test run one per process, so that
each measures its own memory; then zv_component_bench prints the text query's latency
against a bare WinHTTP exchange.

    run_component_tests.py [gtest arguments]
"""

import http.server
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import zvtest

LARGE_MIB = 64
LARGE_ROWS = ["Dime", "Mime", "Mtom", "InlineBase64"]
# Tests that measure the process's memory, each in a process of its own.
OWN_PROCESS = ["Downloads/Large.DownloadIsByteExact/" + row for row in LARGE_ROWS] + [
    "ClientTest.AClaimedContentLengthReservesNoMoreThanTheEnvelopeLimit"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class TlsServer:
    """An https endpoint on loopback with a self-signed certificate, which
    WinHTTP must refuse: it answers every POST with a plain SOAP envelope."""

    def __init__(self, folder):
        self.cert = folder / "cert.pem"
        self.key = folder / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=localhost", "-keyout", str(self.key), "-out", str(self.cert)],
                       check=True, capture_output=True)

    def __enter__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                body = (b'<S:Envelope xmlns:S="http://schemas.xmlsoap.org/soap/envelope/"><S:Body/>'
                        b'</S:Envelope>')
                self.send_response(200)
                self.send_header("Content-Type", "text/xml")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, self.key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


def make_test_root(folder):
    """A root certificate for the run and a certificate for localhost that it
    signed: (root PEM, server certificate PEM, server key PEM)."""
    root, root_key = folder / "root.pem", folder / "root.key"
    cert, key, request = folder / "origin.pem", folder / "origin.key", folder / "origin.csr"
    extensions = folder / "origin.ext"
    extensions.write_text("subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n"
                          "basicConstraints=critical,CA:FALSE\n")
    for command in (
            ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=ZV test root",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             "-keyout", str(root_key), "-out", str(root)],
            ["req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", str(key),
             "-out", str(request)],
            ["x509", "-req", "-in", str(request), "-CA", str(root), "-CAkey", str(root_key),
             "-CAcreateserial", "-days", "2", "-extfile", str(extensions), "-out", str(cert)]):
        subprocess.run(["openssl"] + command, check=True, capture_output=True)
    return root, cert, key


class TunnelOrigin:
    """An https origin on loopback with a certificate of the run's root: it
    answers GetUpdateVersion and appends the header block of each request it
    receives to `seen`."""

    ENVELOPE = (b'<?xml version="1.0" encoding="UTF-8"?>'
                b'<S:Envelope xmlns:S="http://schemas.xmlsoap.org/soap/envelope/"'
                b' xmlns:zv="http://tempuri.org/ZidoVoredu/wsdl/"><S:Body>'
                b'<zv:GetUpdateVersionResponse><zv:Result>5.2.0.1234</zv:Result>'
                b'</zv:GetUpdateVersionResponse></S:Body></S:Envelope>')

    def __init__(self, cert, key, seen):
        self.cert, self.key, self.seen = cert, key, seen
        seen.write_bytes(b"")

    def __enter__(self):
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                with open(origin.seen, "ab") as out:
                    out.write(("%s %s\n%s\n" % (self.command, self.path, self.headers)).encode("latin-1"))
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                self.send_response(200)
                self.send_header("Content-Type", "text/xml; charset=utf-8")
                self.send_header("Content-Length", str(len(origin.ENVELOPE)))
                self.end_headers()
                self.wfile.write(origin.ENVELOPE)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, self.key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


class BasicSquid:
    """squid on loopback that opens a tunnel, or forwards, only for user:password
    in Basic (basic_ncsa_auth over an apr1 password file)."""

    def __init__(self, user, password):
        # A folder of its own outside the run's private one: squid's user
        # reaches it, and writes its logs there.
        self.folder = folder = Path(tempfile.mkdtemp(prefix="zvc-squid-"))
        folder.chmod(0o777)
        digest = subprocess.run(["openssl", "passwd", "-apr1", password], check=True, capture_output=True,
                                text=True).stdout.strip()
        (folder / "passwd").write_text("%s:%s\n" % (user, digest))
        (folder / "passwd").chmod(0o644)
        self.port = free_port()
        (folder / "squid.conf").write_text("\n".join([
            "http_port 127.0.0.1:%d" % self.port,
            "pid_filename %s" % (folder / "squid.pid"),
            "cache_log stdio:%s" % (folder / "cache.log"),
            "access_log stdio:%s" % (folder / "access.log"),
            "coredump_dir %s" % folder,
            "cache deny all",
            "shutdown_lifetime 0 seconds",
            "auth_param basic program /usr/lib/squid/basic_ncsa_auth %s" % (folder / "passwd"),
            "auth_param basic realm zv",
            "acl authenticated proxy_auth REQUIRED",
            "http_access allow authenticated",
            "http_access deny all",
            ""]))

    def __enter__(self):
        self.process = subprocess.Popen(["squid", "-N", "-f", str(self.folder / "squid.conf")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                log = self.folder / "cache.log"
                raise RuntimeError("squid ended: %s" % (log.read_text() if log.exists() else "no log"))
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return self
            except OSError:
                time.sleep(0.1)  # polled until squid listens, bounded by the deadline
        raise RuntimeError("squid did not listen on %d" % self.port)

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def main(argv):
    exe = Path(os.environ["ZV_WIN_BIN_DIR"]) / "tests" / "component" / "zv_component_tests.exe"
    zvtest.register_component()
    status = 0
    with tempfile.TemporaryDirectory(prefix="zvc-") as tmp, \
            zvtest.other_volume_dir("zvc-") as (other_windows, _):
        tmp = Path(tmp)
        work = tmp / "work"
        work.mkdir()
        content = zvtest.sample_content(tmp / "content", large_mib=LARGE_MIB)
        with zvtest.refservice(content, "dime", extra_args=["--quiet"]) as dime, \
                zvtest.refservice(content, "mime", extra_args=["--quiet"]) as mime, \
                zvtest.refservice(content, "mtom", extra_args=["--quiet"]) as mtom, \
                zvtest.faultserver("--canned", "string") as fault, \
                TlsServer(tmp) as tls, \
                TunnelOrigin(*make_test_root(tmp)[1:], seen=tmp / "tunnel-seen.txt") as origin, \
                BasicSquid("zvuser", "zv-pw-6") as squid:
            env = {
                "ZVC_WORK": zvtest.windows_path(work),
                "ZVC_WORK_UNIX": str(work),
                "ZVC_OTHER_VOLUME": other_windows,
                "ZVC_CONTENT": zvtest.windows_path(content),
                "ZVC_FAULT_URL": fault.url("/ZidoVoredu", "127.0.0.1"),
                "ZVC_DEAD_URL": "http://127.0.0.1:%d/ZidoVoredu" % free_port(),
                "ZVC_TLS_URL": "https://localhost:%d/ZidoVoredu" % tls.port,
                "ZVC_TUNNEL_CA": zvtest.windows_path(tmp / "root.pem"),
                "ZVC_TUNNEL_URL": "https://localhost:%d/ZidoVoredu" % origin.port,
                "ZVC_TUNNEL_PROXY": "127.0.0.1:%d" % squid.port,
                "ZVC_TUNNEL_SEEN": zvtest.windows_path(origin.seen),
            }
            for name, server in (("DIME", dime), ("MIME", mime), ("MTOM", mtom)):
                folder = zvtest.install_dir(tmp / name.lower(), server.port)
                env["ZVC_WSDL_" + name] = zvtest.windows_path(folder / "ZidoVoredu.WSDL")

            runs = [["--gtest_filter=-" + ":".join(OWN_PROCESS)] + argv]
            if not argv:
                runs += [["--gtest_filter=" + name] for name in OWN_PROCESS]
            for args in runs:
                result = zvtest.run_windows(exe, args, env=env, timeout=900)
                sys.stdout.write(result.stdout)
                sys.stderr.write(result.stderr)
                if result.returncode != 0:
                    status = 1
            if not argv:
                # Figures only: a slow machine does not fail the run.
                bench = exe.with_name("zv_component_bench.exe")
                result = zvtest.run_windows(bench, [env["ZVC_WSDL_DIME"], "200"], env=env, timeout=600)
                sys.stdout.write(result.stdout)
                sys.stderr.write(result.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
