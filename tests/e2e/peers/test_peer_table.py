"""The nine exports of ZVDLL.dll, through the registered component, against
real SOAP stacks that Debian ships (none of them written by us; only the
small service classes beside this file are ours). Each peer serves the
reference service's content folder and answers; the host product installs
the WSDL that the peer's own stack generates as ZidoVoredu.WSDL. Every cell
checks the saved bytes or the returned text against the content folder, and
the peer's call log shows the arguments it received, in order.

Peers: Axis 1.4 (rpc/encoded, text results as multiRef values, attachments
as MIME and as DIME), the JAX-WS RI (document/literal wrapped, MTOM), and
Axis again behind a WSDL in the style of the old toolkit generators."""

import re
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "downloads"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "text"))
import dltest  # noqa: E402
import peers  # noqa: E402
import zvtest  # noqa: E402
from test_text_queries import unquote  # noqa: E402

TOOLKIT_WSDL = zvtest.SOURCE_DIR / "tests" / "component" / "unit" / "fixtures" / "toolkit_style.wsdl"

# The nine exports in one host process: (export, probe call with {out} for
# the output folder, what to compare, the call the peer must log).
# What to compare: ("text", served file) or ("file", where it lands, served
# file, byte range or None).
EXPORTS = [
    ("GetUpdateVersion", ["version"], ("text", "version.txt"), "GetUpdateVersion"),
    ("GetUpdateVersion2", ["version2", 1], ("text", "version2-1.txt"), "GetUpdateVersion2 channel=1"),
    ("GetConfigXML", ["config", 0, "proxy"], ("text", "config-0-proxy.xml"),
     'GetConfigXML channel=0 section="proxy"'),
    ("GetInstallFile", ["file", "{out}\\file\\"], ("file", "file/ZVClientUpdate.zip", "install-5.zip", None),
     "GetInstallFile2 kind=5"),
    ("GetInstallFile2", ["file2", 1, "{out}\\file2\\"],
     ("file", "file2/ZVClientUpdate.zip", "install-1.zip", None), "GetInstallFile2 kind=1"),
    ("GetInstallFile3", ["file3", 1, "sub\\pkg"], ("file", "{temp}/sub/pkg.zip", "packages/sub/pkg.zip", None),
     'GetInstallFile3 kind=1 packageName="sub\\\\pkg"'),
    ("GetInstallFile4", ["file4", 2, "tools", 100, 5000, "{out}\\file4.bin"],
     ("file", "file4.bin", "packages/tools.zip", (100, 5100)),
     'GetInstallFile4 kind=2 packageName="tools" offset=100 length=5000'),
    ("GetZVTLoaderFile", ["loader", 1, "{out}\\loader"], ("file", "loader/ZVTLoader.zip", "loader-1.zip", None),
     "GetZVTLoaderFile kind=1"),
    ("GetZVTLoaderFileEx", ["loader-ex", 3, 7, "{out}\\loader-ex"],
     ("file", "loader-ex/ZVTLoader.zip", "loader-3-7.zip", None), "GetZVTLoaderFileEx kind=3 flavour=7"),
]

FOLDERS = ["file", "file2", "loader", "loader-ex"]

# Cells that cannot pass for a reason outside this project, by (peer,
# export): each is reported as a skip with its reason.
MONO_NO_ATTACHMENTS = ("ASP.NET web services send a byte[] result inline (base64Binary in the envelope); "
                       "they have no SwA, DIME or MTOM, and a download export needs an attachment")
KNOWN = {("mono-asmx", export): MONO_NO_ATTACHMENTS
         for export in ["GetInstallFile", "GetInstallFile2", "GetInstallFile3", "GetZVTLoaderFile",
                        "GetZVTLoaderFileEx"]}

RESULTS = {}


def setUpModule():
    global TMP, CONTENT
    TMP = zvtest.module_dir()
    CONTENT = zvtest.sample_content(TMP / "content")


def tearDownModule():
    dltest.restore_prefix()
    print_table()


def print_table():
    names = sorted({peer for peer, _ in RESULTS})
    if not names:
        return
    width = max(len(e) for e, _, _, _ in EXPORTS)
    print("\n%-*s  %s" % (width, "export", "  ".join("%-12s" % n for n in names)), file=sys.stderr)
    for export, _, _, _ in EXPORTS:
        cells = ["%-12s" % RESULTS.get((n, export), "-") for n in names]
        print("%-*s  %s" % (width, export, "  ".join(cells)), file=sys.stderr)


def install_wsdl(install, text):
    (install / "ZidoVoredu.WSDL").write_text(text, encoding="utf-8")


def with_address(wsdl, url):
    wsdl, n = re.subn(r'(<(?:\w+:)?address\s+location=")[^"]*(")', lambda m: m.group(1) + url + m.group(2), wsdl)
    if n < 1:
        raise RuntimeError("the WSDL has no soap:address")
    return wsdl


class PeerTable(unittest.TestCase):
    def run_row(self, peer, wsdl_for):
        """Starts peer, installs the WSDL that wsdl_for(peer) gives, runs the
        nine exports in one host process and checks every cell."""
        work = dltest.fresh_dir(TMP / peer.name)
        with peer:
            install = zvtest.install_dir(work, peer.port)
            install_wsdl(install, wsdl_for(peer))
            (install / "TEMP" / "sub").mkdir()
            dltest.prepare_prefix(install)
            out = dltest.fresh_dir(work / "out")
            for folder in FOLDERS:
                (out / folder).mkdir()
            out_text = zvtest.windows_path(out)
            calls = [[str(a).replace("{out}", out_text) for a in call] for _, call, _, _ in EXPORTS]
            lines = dltest.run_probe(calls, work)
            logged = peer.calls()
        for index, ((export, _, check, expected_call), line) in enumerate(zip(EXPORTS, lines)):
            with self.subTest(peer=peer.name, export=export):
                RESULTS[(peer.name, export)] = "FAIL"
                if (peer.name, export) in KNOWN:
                    RESULTS[(peer.name, export)] = "known"
                    self.skipTest(KNOWN[(peer.name, export)])
                self.assertEqual(line.rc, 0, line)
                if check[0] == "text":
                    self.assertEqual(unquote(line.fields["value"]),
                                     (CONTENT / check[1]).read_bytes().decode("utf-8"), line)
                else:
                    _, saved, served, byte_range = check
                    path = (install / "TEMP" / saved[len("{temp}/"):] if saved.startswith("{temp}")
                            else out / saved)
                    expected = (CONTENT / served).read_bytes()
                    if byte_range:
                        expected = expected[byte_range[0]:byte_range[1]]
                    self.assertEqual(path.read_bytes(), expected)
                # The peer received this call, with its arguments in order,
                # as the index-th call of the run.
                self.assertGreater(len(logged), index, logged)
                self.assertEqual(logged[index], expected_call, logged)
                RESULTS[(peer.name, export)] = "pass"
        with self.subTest(peer=peer.name, check="no residue"):
            self.assertEqual(dltest.temp_left(lines), [])

    def test_axis_rpc_encoded_mime(self):
        self.run_row(peers.axis(CONTENT, "mime"), peers.fetch_wsdl)

    def test_axis_rpc_encoded_dime(self):
        self.run_row(peers.axis(CONTENT, "dime"), peers.fetch_wsdl)

    def test_axis_behind_a_toolkit_style_wsdl(self):
        # The host ships a WSDL of its own old generator (rpc/encoded, DIME
        # marked required, the attachment result as a type of its own schema)
        # and the service's owner now runs Axis: the host only points the
        # address at it.
        peer = peers.axis(CONTENT, "dime")
        peer.name = "axis-toolkit"
        self.run_row(peer, lambda p: with_address(TOOLKIT_WSDL.read_text(encoding="utf-8"),
                                                  p.url(p.service_path, host="localhost")))

    def test_mono_asmx_document_literal(self):
        self.run_row(peers.mono(CONTENT), peers.fetch_wsdl)

    def test_jaxws_document_literal_mtom(self):
        def wsdl(peer):
            text, inlined = peers.inline_imported_schemas(peers.fetch_wsdl(peer))
            self.assertEqual(inlined, 1, "the RI's WSDL imports its one schema by URL")
            return text
        self.run_row(peers.jaxws(CONTENT), wsdl)


if __name__ == "__main__":
    unittest.main(verbosity=2)
