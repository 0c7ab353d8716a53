"""The six download exports against the reference service in each attachment
encoding: every saved file (and GetInstallFile4's bytes) equals the served
file byte for byte, and GetInstallFile is GetInstallFile2 with kind 5."""

import unittest

import dltest
import zvtest

# The six exports in one host process, each to a folder of its own:
# (label, probe call with {out} for its folder, where the file lands, served file).
CALLS = [
    ("GetInstallFile", ["file", "{out}\\file\\"], "file/ZVClientUpdate.zip", "install-5.zip"),
    ("GetInstallFile2", ["file2", 1, "{out}\\file2\\"], "file2/ZVClientUpdate.zip",
     "install-1.zip"),
    ("GetInstallFile2 large", ["file2", 9, "{out}\\large\\"], "large/ZVClientUpdate.zip",
     "install-9.zip"),
    ("GetInstallFile3", ["file3", 1, "sub\\pkg"], "{temp}/sub/pkg.zip", "packages/sub/pkg.zip"),
    ("GetInstallFile4", ["file4", 1, "tools", 0, 0, "{out}\\file4.bin"], "file4.bin",
     "packages/tools.zip"),
    ("GetZVTLoaderFile", ["loader", 1, "{out}\\loader"], "loader/ZVTLoader.zip", "loader-1.zip"),
    ("GetZVTLoaderFileEx", ["loader-ex", 3, 7, "{out}\\loader-ex"], "loader-ex/ZVTLoader.zip",
     "loader-3-7.zip"),
]

FOLDERS = ["file", "file2", "large", "loader", "loader-ex"]


def setUpModule():
    global TMP, CONTENT
    TMP = dltest.begin_module()
    CONTENT = zvtest.sample_content(TMP / "content", large_mib=8)


def tearDownModule():
    dltest.end_module()


class EveryExportInEveryEncoding(unittest.TestCase):
    def check_encoding(self, mode):
        work = dltest.fresh_dir(TMP / mode)
        with zvtest.refservice(CONTENT, mode) as service:
            install = zvtest.install_dir(work, service.port)
            (install / "TEMP" / "sub").mkdir()
            dltest.prepare_prefix(install)
            out = dltest.fresh_dir(work / "out")
            for folder in FOLDERS:
                (out / folder).mkdir()
            out_text = zvtest.windows_path(out)
            calls = [[str(a).replace("{out}", out_text) for a in call] for _, call, _, _ in CALLS]
            lines = dltest.run_probe(calls, work)

        for (label, _, saved, served), line in zip(CALLS, lines):
            with self.subTest(mode=mode, export=label):
                self.assertEqual(line.rc, 0, line)
                path = (install / "TEMP" / saved[len("{temp}/"):] if saved.startswith("{temp}")
                        else out / saved)
                self.assertEqual(path.read_bytes(), (CONTENT / served).read_bytes())
                if label == "GetInstallFile4":
                    self.assertEqual(line.vt, 0x2011, line)  # VT_ARRAY | VT_UI1, nothing more
                    self.assertEqual(line.fields["element"], "0x0011", line)
                    self.assertEqual(line.fields["dims"], "1", line)
        # Nothing but the saved files: no temporary left in the target folders
        # or in the component's temporary folder.
        with self.subTest(mode=mode, check="no residue"):
            self.assertEqual(sorted(dltest.snapshot(out)), sorted(
                FOLDERS + [s for _, _, s, _ in CALLS if not s.startswith("{temp}")]))
            self.assertEqual(dltest.temp_left(lines), [])

    def test_dime(self):
        self.check_encoding("dime")

    def test_mime(self):
        self.check_encoding("mime")

    def test_mtom(self):
        self.check_encoding("mtom")


class InstallFileIsInstallFile2With5(unittest.TestCase):
    def test_same_request_same_file(self):
        work = dltest.fresh_dir(TMP / "same")
        with zvtest.refservice(CONTENT, "dime") as service:
            install = zvtest.install_dir(work, service.port)
            dltest.prepare_prefix(install)
            for name in ("a", "b"):
                (work / name).mkdir()
            lines = dltest.run_probe([
                ["file", zvtest.windows_path(work / "a", trailing_backslash=True)],
                ["file2", 5, zvtest.windows_path(work / "b", trailing_backslash=True)],
            ], work)
            calls = [line for line in service.lines() if line.startswith("call ")]
        self.assertEqual([line.rc for line in lines], [0, 0])
        self.assertEqual(calls, ["call GetInstallFile2 kind=5"] * 2)
        served = (CONTENT / "install-5.zip").read_bytes()
        self.assertEqual((work / "a" / dltest.INSTALL_NAME).read_bytes(), served)
        self.assertEqual((work / "b" / dltest.INSTALL_NAME).read_bytes(), served)


if __name__ == "__main__":
    unittest.main(verbosity=2)
