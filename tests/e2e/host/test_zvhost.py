"""zvhost as an integrator runs it: --help names every subcommand; against
the reference service it prints the text, or the saved file's path, size and
SHA-256, or GetInstallFile4's byte count, and exits 0; an export that
returns -1 gives exit 1 and one line naming the export; a usage error
gives 2."""

import hashlib
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "downloads"))
import dltest  # noqa: E402
import zvtest  # noqa: E402

ZVHOST = zvtest.WIN_BIN_DIR / "tools" / "zvhost" / "zvhost.exe"
SUBCOMMANDS = ["version", "version2", "config", "install-file", "install-file2", "install-file3",
               "install-file4", "loader", "loader-ex", "check"]


def setUpModule():
    global TMP, CONTENT
    TMP = zvtest.module_dir()
    CONTENT = zvtest.sample_content(TMP / "content")


def tearDownModule():
    dltest.restore_prefix()


def zvhost(*argv, cwd=None):
    return zvtest.run_windows(ZVHOST, [str(a) for a in argv], cwd=cwd or TMP, timeout=240)


class Zvhost(unittest.TestCase):
    def test_help_names_every_subcommand(self):
        result = zvhost("--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        listed = [line.split()[0] for line in result.stdout.splitlines()
                  if line.startswith("  ") and not line.strip().startswith("--")]
        self.assertEqual(listed, SUBCOMMANDS, result.stdout)

    def test_prints_what_came_back(self):
        work = dltest.fresh_dir(TMP / "served")
        out = dltest.fresh_dir(work / "out")
        served = CONTENT / "install-1.zip"
        with zvtest.refservice(CONTENT, "dime") as service:
            dltest.prepare_prefix(zvtest.install_dir(work, service.port))
            out_text = zvtest.windows_path(out, trailing_backslash=True)
            result = zvhost("version", "+", "install-file2", 1, out_text,
                            "+", "install-file4", 1, "tools", 0, 0, out_text + "tools.bin")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        tools = (CONTENT / "packages" / "tools.zip").read_bytes()
        self.assertEqual(result.stdout.splitlines(), [
            (CONTENT / "version.txt").read_text(encoding="utf-8"),
            "saved: %sZVClientUpdate.zip" % out_text,
            "size: %d bytes" % served.stat().st_size,
            "sha256: %s" % hashlib.sha256(served.read_bytes()).hexdigest(),
            "bytes: %d" % len(tools),
            "saved: %stools.bin" % out_text,
            "size: %d bytes" % len(tools),
            "sha256: %s" % hashlib.sha256(tools).hexdigest(),
        ])
        self.assertEqual((out / "ZVClientUpdate.zip").read_bytes(), served.read_bytes())
        self.assertEqual((out / "tools.bin").read_bytes(), tools)

    def test_failures_and_usage_errors(self):
        work = dltest.fresh_dir(TMP / "no-wsdl")
        install = zvtest.install_dir(work, 1)
        (install / "ZidoVoredu.WSDL").unlink()
        dltest.prepare_prefix(install)
        rows = [
            (["version2", 1], 1, "zvhost: ZVDLL_GetUpdateVersion2 returned -1"),
            (["loader-ex", 3, 7, zvtest.windows_path(work)], 1,
             "zvhost: ZVDLL_GetZVTLoaderFileEx returned -1"),
            (["frobnicate"], 2, "zvhost: unknown subcommand 'frobnicate'; see zvhost --help"),
            (["config", 1], 2, "zvhost: config takes 2 argument(s); see zvhost --help"),
        ]
        for argv, status, message in rows:
            with self.subTest(argv[0]):
                result = zvhost(*argv)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr.strip().splitlines(), [message])


if __name__ == "__main__":
    unittest.main(verbosity=2)
