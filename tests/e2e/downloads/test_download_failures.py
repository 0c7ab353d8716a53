"""Downloads that fail harm nothing on disk: a connection dropped halfway
through the attachment, a result of the wrong type, and a save that cannot
replace the target all give -1, leave an existing file at the target path
byte for byte as it was, and leave no partial file in the target folder or
in the component's temporary folder. GetInstallFile4 hands over exactly a
VT_ARRAY|VT_UI1 and leaves any other result in the caller's VARIANT."""

import random
import unittest

import dltest
import zvtest

OLD = b"the package that was there before " * 3000
PAYLOAD_SIZE = 1 << 20


def setUpModule():
    global TMP, PAYLOAD_FILE, PAYLOAD
    TMP = dltest.begin_module()
    PAYLOAD = random.Random(99).randbytes(PAYLOAD_SIZE)
    PAYLOAD_FILE = TMP / "payload.bin"
    PAYLOAD_FILE.write_bytes(PAYLOAD)


def tearDownModule():
    dltest.end_module()


def raw_result_response(path, operation, result_xml):
    """A raw HTTP response whose Result element is result_xml."""
    body = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"'
            ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"'
            ' xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:zv="%s"><SOAP-ENV:Body>'
            '<zv:%sResponse>%s</zv:%sResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>'
            % (zvtest.SERVICE_NS, operation, result_xml, operation)).encode("utf-8")
    path.write_bytes(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n\r\n" + body)
    return str(path)


class FaultServerCase(unittest.TestCase):
    """One faultserver for the class, reconfigured per case; the install
    folder's WSDL points at it."""

    @classmethod
    def setUpClass(cls):
        cls.work = dltest.fresh_dir(TMP / cls.__name__)
        cls.server = zvtest.faultserver("--canned", "dime", "--payload", PAYLOAD_FILE)
        cls.server.__enter__()
        cls.install = zvtest.install_dir(cls.work, cls.server.port)
        dltest.prepare_prefix(cls.install)

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def configure(self, **options):
        options.setdefault("payload", str(PAYLOAD_FILE))
        self.server.configure(**options)

    def target(self, name, old=OLD):
        """A fresh target folder holding an old package under name."""
        folder = dltest.fresh_dir(self.work / "targets" / self.id().rsplit(".", 1)[-1] / name)
        if old is not None:
            (folder / dltest.INSTALL_NAME).write_bytes(old)
            (folder / dltest.LOADER_NAME).write_bytes(old)
        return folder


class DroppedConnection(FaultServerCase):
    """The service closes the connection halfway through the attachment. The
    same response sent whole is saved byte for byte, so the drop alone makes
    the difference. Both package kinds share one host process; the
    component takes the body's first element as the response, whatever the
    operation's name in it."""

    def calls(self, folder):
        return [["file2", 1, zvtest.windows_path(folder, trailing_backslash=True)],
                ["loader", 1, zvtest.windows_path(folder)]]

    def test_drop_halfway_leaves_the_old_file(self):
        for encoding in ("dime", "mime", "mtom"):
            with self.subTest(encoding=encoding):
                self.configure(canned=encoding, operation="GetInstallFile2")
                size = len(zvtest.soap_call(self.server.url(), "GetInstallFile2").raw())
                whole = self.target("whole-" + encoding, old=None)
                lines = dltest.run_probe(self.calls(whole), self.work)
                self.assertEqual([line.rc for line in lines], [0, 0], lines)
                self.assertEqual((whole / dltest.INSTALL_NAME).read_bytes(), PAYLOAD)
                self.assertEqual((whole / dltest.LOADER_NAME).read_bytes(), PAYLOAD)

                self.configure(canned=encoding, operation="GetInstallFile2",
                               close_after=size // 2)
                cut = self.target("cut-" + encoding)
                before = dltest.snapshot(cut)
                lines = dltest.run_probe(self.calls(cut), self.work)
                self.assertEqual([line.rc for line in lines], [-1, -1], lines)
                self.assertEqual(dltest.snapshot(cut), before)  # old files intact, nothing new
                self.assertEqual(dltest.temp_left(lines), [])


class SaveCannotReplace(FaultServerCase):
    """The attachment arrives whole but the save cannot put it in place.
    (A read-only target would be another such case on Windows; Wine's
    MoveFileEx replaces read-only files, so it cannot be shown here.)"""

    def test_target_is_a_folder(self):
        self.configure(canned="dime", operation="GetInstallFile2")
        folder = self.target("folder", old=None)
        (folder / dltest.INSTALL_NAME).mkdir()
        (folder / dltest.INSTALL_NAME / "inside.txt").write_bytes(OLD)
        before = dltest.snapshot(folder)
        [line] = dltest.run_probe(
            [["file2", 1, zvtest.windows_path(folder, trailing_backslash=True)]], self.work)
        self.assertEqual(line.rc, -1, line)
        self.assertEqual(dltest.snapshot(folder), before)
        self.assertEqual(dltest.temp_left([line]), [])


class WrongResultType(FaultServerCase):
    """Results the attachment downloads cannot save, and what GetInstallFile4
    leaves in the caller's VARIANT for each of them. The four exports share
    one host process per result; the component takes the body's first
    element as the response, whatever the operation's name in it."""

    # (label, Result element or None for inline base64 bytes, GetInstallFile4's
    #  export result, the VARIANT type it is left with (None: anything but a
    #  byte array), its value as the probe prints it)
    RESULTS = [
        ("a string", '<zv:Result xsi:type="xsd:string">5.2.0.1234</zv:Result>', -1, 0x0008,
         '"5.2.0.1234"'),
        ("an int", '<zv:Result xsi:type="xsd:int">42</zv:Result>', -1, 0x0003, "42"),
        ("an empty result", "", -1, 0x0000, None),
        ("a nil result", '<zv:Result xsi:nil="true"/>', -1, None, None),
        ("inline bytes instead of an attachment", None, 0, 0x2011, None),
    ]

    def test_result_types(self):
        temp_folder = self.install / "TEMP"
        for label, result_xml, file4_rc, file4_vt, file4_value in self.RESULTS:
            with self.subTest(result=label):
                if result_xml is None:
                    self.configure(canned="bytes", operation="GetInstallFile2")
                else:
                    self.configure(response=raw_result_response(
                        self.work / "response.http", "GetInstallFile2", result_xml))
                folder = self.target(label)
                (temp_folder / "tools.zip").write_bytes(OLD)
                out = self.work / "file4.bin"
                if out.exists():
                    out.unlink()
                before = dltest.snapshot(folder), dltest.snapshot(temp_folder)
                lines = dltest.run_probe([
                    ["file2", 1, zvtest.windows_path(folder, trailing_backslash=True)],
                    ["loader-ex", 3, 7, zvtest.windows_path(folder)],
                    ["file3", 1, "tools"],
                    ["file4", 1, "tools", 0, 0, zvtest.windows_path(out)],
                ], self.work)
                self.assertEqual([line.rc for line in lines[:3]], [-1, -1, -1], lines)
                self.assertEqual((dltest.snapshot(folder), dltest.snapshot(temp_folder)), before)
                self.assertEqual(dltest.temp_left(lines), [])

                file4 = lines[3]
                self.assertEqual(file4.rc, file4_rc, file4)
                if file4_vt is None:
                    self.assertNotEqual(file4.vt, 0x2011, file4)
                else:
                    self.assertEqual(file4.vt, file4_vt, file4)
                if file4_value is not None:
                    self.assertEqual(file4.fields.get("value"), file4_value, file4)
                if file4_rc == 0:
                    self.assertEqual(file4.fields["element"], "0x0011", file4)
                    self.assertEqual(out.read_bytes(), PAYLOAD)
                else:
                    self.assertFalse(out.exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)
