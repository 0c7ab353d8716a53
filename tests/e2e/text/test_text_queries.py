"""The three text queries end to end under wine64: ZVDLL.dll with the
registered component, against the reference service, hands over the served
text exactly (line breaks, non-ASCII, an empty text, a config section); a
channel the service does not know is -1; and without ZidoVoredu.WSDL in the
install folder every query is -1 and gives no text."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "downloads"))
import dltest  # noqa: E402
import zvtest  # noqa: E402

# (name, probe call, served file, or None where the export must give -1)
ROWS = [
    ("update_version", ["version"], "version.txt"),
    ("channel_one", ["version2", 1], "version2-1.txt"),
    ("line_breaks_and_non_ascii", ["version2", 2], "version2-2.txt"),
    ("negative_channel", ["version2", -1], "version2--1.txt"),
    ("empty_text", ["version2", 7], "version2-7.txt"),
    ("config_with_null_section", ["config", 0, "-null"], "config-0.xml"),
    ("config_section", ["config", 0, "proxy"], "config-0-proxy.xml"),
    ("config_other_channel", ["config", 1, "-empty"], "config-1.xml"),
    ("unknown_channel", ["version2", 99], None),
    ("unknown_config", ["config", 42, "x"], None),
]


def unquote(field):
    """The text of a probe's quoted value= field (UTF-8, with \\", \\\\ and
    \\xHH escapes)."""
    raw, out, i = field[1:-1].encode("utf-8", "surrogateescape"), bytearray(), 0
    while i < len(raw):
        if raw[i:i + 1] == b"\\":
            if raw[i + 1:i + 2] == b"x":
                out.append(int(raw[i + 2:i + 4], 16))
                i += 4
                continue
            i += 1
        out.append(raw[i])
        i += 1
    return out.decode("utf-8")


def setUpModule():
    global TMP, CONTENT
    TMP = zvtest.module_dir()
    CONTENT = zvtest.sample_content(TMP / "content")


def tearDownModule():
    dltest.restore_prefix()


class TextQueries(unittest.TestCase):
    def test_served_texts_are_handed_over_exactly(self):
        work = dltest.fresh_dir(TMP / "served")
        with zvtest.refservice(CONTENT, "dime") as service:
            dltest.prepare_prefix(zvtest.install_dir(work, service.port))
            lines = dltest.run_probe([call for _, call, _ in ROWS], work)
        for (name, _, served), line in zip(ROWS, lines):
            with self.subTest(name):
                if served is None:
                    self.assertEqual(line.rc, -1, line)
                    self.assertNotIn("value", line.fields, line)
                    continue
                self.assertEqual(line.rc, 0, line)
                self.assertEqual(unquote(line.fields["value"]),
                                 (CONTENT / served).read_bytes().decode("utf-8"), line)

    def test_without_the_wsdl_every_query_is_minus_one(self):
        work = dltest.fresh_dir(TMP / "no-wsdl")
        with zvtest.refservice(CONTENT, "dime") as service:
            install = zvtest.install_dir(work, service.port)
            (install / "ZidoVoredu.WSDL").unlink()
            dltest.prepare_prefix(install)
            calls = [["version"], ["version2", 1], ["config", 0, "-null"]]
            lines = dltest.run_probe(calls, work)
            answered = [l for l in service.lines() if l.startswith("call ")]
        for line in lines:
            with self.subTest(line.call):
                self.assertEqual(line.rc, -1, line)
                self.assertNotIn("value", line.fields, line)
        self.assertEqual(answered, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
