#!/usr/bin/env python3
"""Runs zv_component_tests.exe against live servers on loopback: three
reference services (DIME, MIME, MTOM attachments) over a sample content
folder with a 64 MiB package, the scriptable test server, an https server
with a self-signed certificate, a port where nothing listens, and a scratch
folder on another volume (drive Y:). ZVSoap.dll is registered with the prefix's regsvr32 first.
The large downloads run one per process, so that each prints its own peak
working set; then zv_component_bench prints the text query's latency
against a bare WinHTTP exchange.

    run_component_tests.py [gtest arguments]
"""

import http.server
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

import zvtest

LARGE_MIB = 64
LARGE_ROWS = ["Dime", "Mime", "Mtom", "InlineBase64"]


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
                TlsServer(tmp) as tls:
            env = {
                "ZVC_WORK": zvtest.windows_path(work),
                "ZVC_WORK_UNIX": str(work),
                "ZVC_OTHER_VOLUME": other_windows,
                "ZVC_CONTENT": zvtest.windows_path(content),
                "ZVC_FAULT_URL": fault.url("/ZidoVoredu", "127.0.0.1"),
                "ZVC_DEAD_URL": "http://127.0.0.1:%d/ZidoVoredu" % free_port(),
                "ZVC_TLS_URL": "https://localhost:%d/ZidoVoredu" % tls.port,
            }
            for name, server in (("DIME", dime), ("MIME", mime), ("MTOM", mtom)):
                folder = zvtest.install_dir(tmp / name.lower(), server.port)
                env["ZVC_WSDL_" + name] = zvtest.windows_path(folder / "ZidoVoredu.WSDL")

            runs = [["--gtest_filter=-Downloads/Large.*"] + argv]
            if not argv:
                runs += [["--gtest_filter=Downloads/Large.DownloadIsByteExact/" + row] for row in LARGE_ROWS]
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
