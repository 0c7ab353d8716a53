"""A text query over https: the service behind a TLS 1.2+ front on
loopback whose certificate a throwaway root issued. With that root in the
prefix's Root store the query succeeds (and the front saw TLS 1.2 or
newer); without it the certificate is refused and the query gives -1."""

import hashlib
import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "downloads"))
import dltest  # noqa: E402
import zvtest  # noqa: E402

sys.path.insert(0, str(zvtest.SERVERS_DIR))
import testca  # noqa: E402

ZVHOST = zvtest.WIN_BIN_DIR / "tools" / "zvhost" / "zvhost.exe"
ROOT_STORE = Path(os.environ.get("ZV_ROOT_STORE") or
                  zvtest.WIN_BIN_DIR / "tests" / "e2e" / "tls" / "zv_root_store.exe")


def setUpModule():
    global TMP, CONTENT, CA, SERVER
    TMP = zvtest.module_dir()
    CONTENT = zvtest.sample_content(TMP / "content")
    CA = testca.TestCA(TMP / "ca")
    SERVER = CA.issue("localhost", dns=["localhost"], ip=["127.0.0.1"])


def tearDownModule():
    untrust_root()
    dltest.restore_prefix()


def trust_root():
    zvtest.run_windows(ROOT_STORE, [zvtest.windows_path(CA.der)], check=True, timeout=120)


def untrust_root():
    thumbprint = hashlib.sha1(CA.der.read_bytes()).hexdigest().upper()
    zvtest.reg_apply([(zvtest.HKLM, "Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + thumbprint,
                       None)])


class Https(unittest.TestCase):
    def test_text_query_over_tls(self):
        rows = [
            # name, root trusted, exit status
            ("unknown_root", False, 1),
            ("trusted_root", True, 0),
        ]
        expected = (CONTENT / "version.txt").read_text(encoding="utf-8")
        for name, trusted, status in rows:
            with self.subTest(name):
                trust_root() if trusted else untrust_root()
                work = dltest.fresh_dir(TMP / name)
                with zvtest.refservice(CONTENT, "dime") as service, \
                        zvtest.ServerProcess([sys.executable, zvtest.SERVERS_DIR / "tls_terminator.py",
                                              "--cert", SERVER.chain, "--key", SERVER.key,
                                              "--backend", service.port, "--port", 0]) as front:
                    dltest.prepare_prefix(zvtest.install_dir(work, front.port, host="localhost",
                                                             scheme="https"))
                    result = zvtest.run_windows(ZVHOST, ["version"], cwd=work, timeout=240)
                    handshakes = [l for l in front.lines() if l.startswith("handshake")]
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertTrue(handshakes, front.lines())
                if trusted:
                    self.assertEqual(result.stdout.splitlines(), [expected])
                    self.assertIn(handshakes[-1], ("handshake TLSv1.2", "handshake TLSv1.3"))
                else:
                    self.assertEqual(result.stderr.strip(), "zvhost: ZVDLL_GetUpdateVersion returned -1")


if __name__ == "__main__":
    unittest.main(verbosity=2)
