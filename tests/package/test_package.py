"""The release zip as an integrator gets it, signed with a throwaway
certificate: tools/package.sh makes it from the i686 and x86_64 trees with
ZV_SIGN_CERT and ZV_SIGN_KEY set; the test unpacks it and checks

- the tree: exactly the files a release holds (printed with their sizes);
- every .dll and .exe: its Authenticode signature verifies against the
  throwaway root; it is stripped and names its debug file by
  .gnu_debuglink with the right CRC; its version resource carries the
  project's version;
- the packaged i686 ZVDLL.dll: its exports and imports (check_exports.py,
  with the symbols of its debug file), and C hosts linked against
  lib/x86/libZVDLL.dll.a by GNU ld and against lib/x86/ZVDLL.lib by lld
  import exactly the nine decorated names; the x64 ZVDLL.dll's exports;
- the packaged x64 zvhost.exe runs under wine64 and finds the packaged
  ZVSoap.dll beside ZVDLL.dll, with no registration needed;
- the C# declarations of docs/samples compile with mcs for x86.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import unittest
import zipfile
import zlib
from pathlib import Path

import zvtest

sys.path.insert(0, str(zvtest.SERVERS_DIR))
import testca  # noqa: E402

I686_BIN_DIR = Path(os.environ.get("ZV_I686_BIN_DIR") or zvtest.WIN_BIN_DIR.parent / "i686")
CHECK_EXPORTS = zvtest.SOURCE_DIR / "tests" / "exports" / "check_exports.py"
BINARIES = ["ZVDLL.dll", "ZVSoap.dll", "zvhost.exe"]
EXPECTED_TREE = sorted(
    ["README.md", "LICENSE", "CHANGELOG.md", "include/zvdll.h",
     "docs/integrating.md", "docs/samples/ZvdllNative.cs",
     "lib/x86/ZVDLL.lib", "lib/x86/libZVDLL.dll.a", "lib/x86/ZVDLL.def"]
    + ["bin/%s/%s" % (arch, f) for arch in ("x86", "x64") for f in BINARIES + ["ZidoVoredu.WSDL"]]
    + ["symbols/%s/%s.debug" % (arch, f) for arch in ("x86", "x64") for f in BINARIES])
TRIPLET = {"x86": "i686-w64-mingw32", "x64": "x86_64-w64-mingw32"}


def project_version():
    text = (zvtest.SOURCE_DIR / "CMakeLists.txt").read_text()
    return tuple(int(n) for n in re.search(r"project\(ZVDLL VERSION (\d+)\.(\d+)\.(\d+)", text).groups())


def run(*argv, **kw):
    return subprocess.run([str(a) for a in argv], capture_output=True, text=True, **kw)


def section(objdump, path, name):
    """The bytes of one section, from objdump -s, or None."""
    out = run(objdump, "-s", "-j", name, path).stdout
    rows = re.findall(r"^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ?){1,4})", out, re.M)
    if not rows:
        return None
    return bytes.fromhex("".join(r.replace(" ", "") for r in rows))


def section_names(objdump, path):
    return set(re.findall(r"^\s*\d+\s+(\S+)\s+[0-9a-f]{8}", run(objdump, "-h", path).stdout, re.M))


def fixed_file_version(path):
    """(major, minor, patch, build) of the VS_FIXEDFILEINFO in the file."""
    data = path.read_bytes()
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None
    ms, ls = struct.unpack_from("<II", data, at + 8)
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def setUpModule():
    global TMP, TOP, CA
    for tree in (I686_BIN_DIR, zvtest.WIN_BIN_DIR):
        if not (tree / "cmake_install.cmake").exists():
            raise RuntimeError("%s is not built (tools/build.sh i686 x86_64)" % tree)
    TMP = zvtest.module_dir("zv-package-")
    CA = testca.TestCA(TMP / "ca")
    signer = CA.issue("ZVDLL test signer", code_signing=True)
    env = dict(os.environ, ZV_SIGN_CERT=str(signer.chain), ZV_SIGN_KEY=str(signer.key),
               ZV_BUILD_DIR=str(zvtest.WIN_BIN_DIR.parent))
    made = run(zvtest.SOURCE_DIR / "tools" / "package.sh", TMP / "out", env=env, timeout=600)
    if made.returncode != 0:
        raise RuntimeError("tools/package.sh failed:\n%s%s" % (made.stdout, made.stderr))
    archive = Path(made.stdout.strip().splitlines()[-1])
    with zipfile.ZipFile(archive) as z:
        z.extractall(TMP / "unpacked")
    TOP = TMP / "unpacked" / archive.name[:-len(".zip")]
    print("%s (%d bytes)" % (archive.name, archive.stat().st_size))
    # The signed 32-bit files stay in the tree for the i686 stage's host test
    # (tools/test.sh runs it on them after the tree's own).
    kept = zvtest.WIN_BIN_DIR / "package-signed"
    shutil.rmtree(kept, ignore_errors=True)
    shutil.copytree(TOP / "bin" / "x86", kept / "bin" / "x86")


class Package(unittest.TestCase):
    def test_tree(self):
        files = sorted(p.relative_to(TOP).as_posix() for p in TOP.rglob("*") if p.is_file())
        for f in files:
            print("%10d  %s" % ((TOP / f).stat().st_size, f))
        self.assertEqual(files, EXPECTED_TREE)

    def test_binaries_are_signed_stripped_and_versioned(self):
        version = project_version() + (0,)
        for arch in ("x86", "x64"):
            objdump = TRIPLET[arch] + "-objdump"
            for name in BINARIES:
                with self.subTest(arch=arch, file=name):
                    binary = TOP / "bin" / arch / name
                    debug = TOP / "symbols" / arch / (name + ".debug")
                    verify = run("osslsigncode", "verify", "-CAfile", CA.cert, "-in", binary)
                    self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
                    sections = section_names(objdump, binary)
                    self.assertFalse({s for s in sections if s.startswith(".debug")}, sections)
                    self.assertIn(".debug_info", section_names(objdump, debug))
                    link = section(objdump, binary, ".gnu_debuglink")
                    self.assertIsNotNone(link)
                    linked_name = link.split(b"\0", 1)[0].decode()
                    self.assertEqual(linked_name, name + ".debug")
                    crc = struct.unpack("<I", link[-4:])[0]
                    self.assertEqual(crc, zlib.crc32(debug.read_bytes()))
                    self.assertEqual(fixed_file_version(binary), version)

    def test_exports_and_import_libraries(self):
        include, lib = TOP / "include", TOP / "lib" / "x86"
        host_c = zvtest.SOURCE_DIR / "tests" / "exports" / "host.c"
        gcc = "i686-w64-mingw32-gcc-posix"
        host_o = TMP / "host.o"
        hosts = [TMP / "host-gnu-ld.exe", TMP / "host-lld.exe"]
        compiled = run(gcc, "-c", "-I", include, host_c, "-o", host_o)
        self.assertEqual(compiled.returncode, 0, compiled.stderr)
        gnu = run(gcc, host_o, lib / "libZVDLL.dll.a", "-lole32", "-loleaut32", "-o", hosts[0])
        self.assertEqual(gnu.returncode, 0, gnu.stderr)
        libgcc = Path(run(gcc, "-print-libgcc-file-name").stdout.strip()).parent
        lld = run("clang", "--target=i686-w64-mingw32", "-fuse-ld=lld", "-L", libgcc, host_o,
                  lib / "ZVDLL.lib", "-lole32", "-loleaut32", "-o", hosts[1])
        self.assertEqual(lld.returncode, 0, lld.stderr)
        rows = [
            ("x86", ["--arch", "i686", "--symbols", TOP / "symbols" / "x86" / "ZVDLL.dll.debug"]
             + [a for h in hosts for a in ("--host", h)]),
            ("x64", ["--arch", "x86_64"]),
        ]
        for arch, extra in rows:
            with self.subTest(arch):
                checked = run(sys.executable, CHECK_EXPORTS, "--objdump", TRIPLET[arch] + "-objdump",
                              "--nm", TRIPLET[arch] + "-nm", "--dll", TOP / "bin" / arch / "ZVDLL.dll",
                              *extra)
                print(checked.stdout)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_x64_programs_run_side_by_side(self):
        bin_x64 = TOP / "bin" / "x64"
        result = zvtest.run_windows(bin_x64 / "zvhost.exe", ["--version"], cwd=bin_x64, timeout=240)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        version = "%d.%d.%d" % project_version()
        self.assertEqual(result.stdout.splitlines(), [
            "zvhost %s (x64)" % version,
            "ZVDLL.dll %s.0 %s" % (version, zvtest.windows_path(bin_x64 / "ZVDLL.dll")),
            "ZVSoap.dll %s.0 %s" % (version, zvtest.windows_path(bin_x64 / "ZVSoap.dll")),
        ])

    def test_csharp_declarations_compile_for_x86(self):
        compiled = run("mcs", "-nologo", "-target:library", "-platform:x86",
                       "-out:" + str(TMP / "ZvdllNative.dll"), TOP / "docs" / "samples" / "ZvdllNative.cs")
        self.assertEqual(compiled.returncode, 0, compiled.stdout + compiled.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
