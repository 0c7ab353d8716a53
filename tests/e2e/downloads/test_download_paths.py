"""Where the downloads land: the target path is the caller's directory text
and the package's file name joined with nothing inserted, so a trailing
backslash matters and differs between the two kinds of package; a null or
empty directory is relative to the current folder (the install package) or
to the root of the current drive (the loader package, whose name begins
with a backslash); a package name may reach into a subfolder of TEMP\\; a
missing folder is never created; an existing file is replaced.

The current folder and its drive are the test's own: the probe changes into
a folder of a drive letter that this test maps to a temporary folder, so
that "\\ZVTLoader.zip" lands there and nowhere else."""

import os
import unittest
from pathlib import Path

import dltest
import zvtest

# Drive letters mapped for this test, each to a folder of its own.
DRIVES = ("q", "r")


def setUpModule():
    global TMP, CONTENT
    TMP = dltest.begin_module()
    CONTENT = zvtest.sample_content(TMP / "content")
    # A package whose subfolder the install folder's TEMP\ will lack.
    (CONTENT / "packages" / "deep").mkdir()
    (CONTENT / "packages" / "deep" / "pkg.zip").write_bytes(
        (CONTENT / "packages" / "sub" / "pkg.zip").read_bytes())


def tearDownModule():
    dltest.end_module()


class DriveMapping:
    """Maps each of DRIVES to a fresh folder in the prefix's dosdevices, and
    removes the mappings afterwards."""

    def __init__(self, base):
        self.roots = {letter: dltest.fresh_dir(Path(base) / ("drive-" + letter))
                      for letter in DRIVES}
        self.links = [zvtest.WINEPREFIX / "dosdevices" / (letter + ":") for letter in DRIVES]

    def __enter__(self):
        for link, root in zip(self.links, self.roots.values()):
            if os.path.islink(link) and not link.exists():
                link.unlink()  # left by an earlier run that was killed
            if os.path.lexists(link):
                raise RuntimeError("drive %s is already mapped in the prefix" % link.name)
            link.symlink_to(root)
        return self

    def __exit__(self, *exc):
        for link in self.links:
            if os.path.islink(link):
                link.unlink()
        return False


class TargetPaths(unittest.TestCase):
    def test_path_table(self):
        work = dltest.fresh_dir(TMP / "table")
        out = dltest.fresh_dir(work / "out")
        o = zvtest.windows_path(out)
        # Longer than every package that replaces it, so that a save that
        # overwrote without truncating would show.
        old = b"an older package " * 10000
        with zvtest.refservice(CONTENT, "dime") as service, DriveMapping(work) as drives:
            install = zvtest.install_dir(work, service.port)
            temp = install / "TEMP"
            (temp / "sub").mkdir()
            for folder in ("with", "without", "lwith", "lwithout", "exwith", "exwithout",
                           "replace", "lreplace"):
                (out / folder).mkdir()
            (out / "replace" / dltest.INSTALL_NAME).write_bytes(old)
            (out / "lreplace" / dltest.LOADER_NAME).write_bytes(old)
            (drives.roots["q"] / "cwd").mkdir()
            (drives.roots["r"] / "cwd").mkdir()
            dltest.prepare_prefix(install)

            # (label, probe call, expected file (a Path) or None for -1,
            #  served file)
            rows = [
                ("install kind, trailing backslash: inside the folder",
                 ["file2", 1, o + "\\with\\"], out / "with" / dltest.INSTALL_NAME,
                 "install-1.zip"),
                ("install kind, no trailing backslash: beside the folder, name joined on",
                 ["file2", -3, o + "\\without"], out / ("without" + dltest.INSTALL_NAME),
                 "install--3.zip"),
                ("GetInstallFile, no trailing backslash",
                 ["file", o + "\\plain"], out / ("plain" + dltest.INSTALL_NAME),
                 "install-5.zip"),
                ("loader kind, no trailing backslash: inside the folder",
                 ["loader", 1, o + "\\lwithout"], out / "lwithout" / dltest.LOADER_NAME,
                 "loader-1.zip"),
                ("loader kind, trailing backslash: a doubled backslash, still inside",
                 ["loader", 1, o + "\\lwith\\"], out / "lwith" / dltest.LOADER_NAME,
                 "loader-1.zip"),
                ("GetZVTLoaderFileEx, no trailing backslash",
                 ["loader-ex", 3, 7, o + "\\exwithout"], out / "exwithout" / dltest.LOADER_NAME,
                 "loader-3-7.zip"),
                ("GetZVTLoaderFileEx, trailing backslash",
                 ["loader-ex", 7, 3, o + "\\exwith\\"], out / "exwith" / dltest.LOADER_NAME,
                 "loader-7-3.zip"),
                ("an existing install package is replaced",
                 ["file2", 1, o + "\\replace\\"], out / "replace" / dltest.INSTALL_NAME,
                 "install-1.zip"),
                ("an existing loader package is replaced",
                 ["loader-ex", -1, -2, o + "\\lreplace"], out / "lreplace" / dltest.LOADER_NAME,
                 "loader--1--2.zip"),
                ("package name with a backslash: a subfolder of TEMP",
                 ["file3", 1, "sub\\pkg"], temp / "sub" / "pkg.zip", "packages/sub/pkg.zip"),
                ("package name outside the ANSI range",
                 ["file3", 1, "Grüße"], temp / "Grüße.zip", "packages/Grüße.zip"),
                ("missing install folder: -1, nothing created",
                 ["file2", 1, o + "\\missing\\"], None, None),
                ("missing loader folder: -1, nothing created",
                 ["loader", 1, o + "\\lmissing"], None, None),
                ("missing subfolder of TEMP: -1, nothing created",
                 ["file3", 1, "deep\\pkg"], None, None),
                # The relative cases, from Q:\cwd and R:\cwd.
                ("cd", ["cd", "Q:\\cwd"], "cd", None),
                ("null directory, install kind: the current folder",
                 ["file2", 1, "-null"], drives.roots["q"] / "cwd" / dltest.INSTALL_NAME,
                 "install-1.zip"),
                ("null directory, loader kind: the root of the current drive",
                 ["loader", 1, "-null"], drives.roots["q"] / dltest.LOADER_NAME, "loader-1.zip"),
                ("null package name: TEMP\\.zip", ["file3", 1, "-null"], temp / ".zip",
                 "packages/.zip"),
                ("cd", ["cd", "R:\\cwd"], "cd", None),
                ("empty directory, install kind: the current folder",
                 ["file", "-empty"], drives.roots["r"] / "cwd" / dltest.INSTALL_NAME,
                 "install-5.zip"),
                ("empty directory, loader kind: the root of the current drive",
                 ["loader-ex", 3, 7, "-empty"], drives.roots["r"] / dltest.LOADER_NAME,
                 "loader-3-7.zip"),
            ]
            before = {"out": dltest.snapshot(out), "temp": dltest.snapshot(temp),
                      "q": dltest.snapshot(drives.roots["q"]),
                      "r": dltest.snapshot(drives.roots["r"])}
            lines = dltest.run_probe([call for _, call, _, _ in rows], work)
            after = {"out": dltest.snapshot(out), "temp": dltest.snapshot(temp),
                     "q": dltest.snapshot(drives.roots["q"]),
                     "r": dltest.snapshot(drives.roots["r"])}
            log = [line for line in service.lines() if line.startswith("call ")]

        expected_files = set()
        for (label, call, expected, served), line in zip(rows, lines):
            if expected == "cd":
                self.assertEqual(line.rc, 0, "cannot change to %s" % call[1])
                continue
            with self.subTest(label):
                if expected is None:
                    self.assertEqual(line.rc, -1, line)
                else:
                    self.assertEqual(line.rc, 0, line)
                    self.assertEqual(expected.read_bytes(), (CONTENT / served).read_bytes())
                    expected_files.add(expected)

        # Nothing but the expected files changed, anywhere a path could reach:
        # no folder created, no stray or partial file.
        roots = {"out": out, "temp": temp, "q": drives.roots["q"], "r": drives.roots["r"]}
        for name, root in roots.items():
            with self.subTest("only the expected files changed", folder=name):
                changed = {path for path in set(before[name]) | set(after[name])
                           if before[name].get(path, 0) != after[name].get(path, 0)}
                self.assertEqual(changed, {p.relative_to(root).as_posix() for p in expected_files
                                           if root in p.parents})
        self.assertEqual(dltest.temp_left(lines), [])
        # The null package name went to the service as an empty one.
        self.assertIn('call GetInstallFile3 kind=1 packageName=""', log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
