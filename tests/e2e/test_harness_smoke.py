"""The end-to-end harness works: zv-refservice answers every operation at the
address an install folder's WSDL names, and the Wine helpers reach the
private prefix (registry values, Windows paths, programs, registration)."""

import re
import unittest

import zvtest

OPERATIONS = [
    ("GetUpdateVersion", [], "version.txt", "text"),
    ("GetUpdateVersion2", [("channel", 2)], "version2-2.txt", "text"),
    ("GetConfigXML", [("channel", 0), ("section", "")], "config-0.xml", "text"),
    ("GetInstallFile2", [("kind", 5)], "install-5.zip", "attachment"),
    ("GetInstallFile3", [("kind", 1), ("packageName", "sub\\pkg")], "packages/sub/pkg.zip",
     "attachment"),
    ("GetInstallFile4", [("kind", 1), ("packageName", "tools"), ("offset", 0), ("length", 0)],
     "packages/tools.zip", "inline"),
    ("GetZVTLoaderFile", [("kind", 1)], "loader-1.zip", "attachment"),
    ("GetZVTLoaderFileEx", [("kind", 3), ("flavour", 7)], "loader-3-7.zip", "attachment"),
]


def setUpModule():
    global TMP, CONTENT
    TMP = zvtest.module_dir()
    CONTENT = zvtest.sample_content(TMP / "content")


class ServiceAtTheInstalledAddress(unittest.TestCase):
    def test_every_operation_in_every_attachment_encoding(self):
        for mode in ("dime", "mime", "mtom"):
            with zvtest.refservice(CONTENT, mode) as service:
                install = zvtest.install_dir(TMP / mode, service.port)
                self.assertTrue((install / "TEMP").is_dir())
                wsdl = (install / "ZidoVoredu.WSDL").read_text(encoding="utf-8")
                address = re.search(r'<soap:address location="([^"]+)"', wsdl).group(1)
                self.assertEqual(address, "http://localhost:%d/ZidoVoredu" % service.port)
                for operation, args, relative, kind in OPERATIONS:
                    with self.subTest(mode=mode, operation=operation):
                        response = zvtest.call(address, operation, args)
                        expected = (CONTENT / relative).read_bytes()
                        if kind == "text":
                            self.assertEqual(response.text().encode("utf-8"), expected)
                        else:
                            self.assertEqual(response.encoding,
                                             mode if kind == "attachment" else "xml")
                            self.assertEqual(response.attachment(), expected)


class WinePrefixHelpers(unittest.TestCase):
    def test_settings_values_are_written_and_removed(self):
        syspath = zvtest.windows_path(TMP / "install", trailing_backslash=True)
        zvtest.set_settings({"SYSPATH": syspath, "Timeout": 45, "UseProxy": 1,
                             "ProxyServer": "127.0.0.1", "ProxyPort": 3128,
                             "ProxyUser": "user", "ProxyPassword": "pa\"ss\\"})
        query = lambda name: zvtest.reg_query(zvtest.HKLM, zvtest.MORVALENT, name)  # noqa: E731
        self.assertEqual(query("SYSPATH"), ("REG_SZ", syspath))
        self.assertEqual(query("Timeout"), ("REG_DWORD", "0x2d"))
        self.assertEqual(query("ProxyPassword"), ("REG_SZ", "pa\"ss\\"))
        zvtest.set_settings({"UseProxy": zvtest.DELETE, "Timeout": zvtest.RegValue(3, b"\x05")})
        self.assertIsNone(query("UseProxy"))
        self.assertEqual(query("Timeout"), ("REG_BINARY", "05"))
        zvtest.delete_settings_key()
        self.assertIsNone(query("SYSPATH"))

    def test_zelvant_key_and_ie_script_url(self):
        zvtest.set_zelvant(1)
        self.assertEqual(zvtest.reg_query(zvtest.HKLM, zvtest.ZELVANT, "ZelvantNewKey"),
                         ("REG_DWORD", "0x1"))
        zvtest.delete_zelvant()
        self.assertIsNone(zvtest.reg_query(zvtest.HKLM, zvtest.ZELVANT, "ZelvantNewKey"))

        url = "http://127.0.0.1:8099/proxy.pac"
        zvtest.set_ie_settings(pac_url=url)
        value = zvtest.reg_query(zvtest.HKCU, zvtest.IE_CONNECTIONS, "DefaultConnectionSettings")
        self.assertEqual(value[0], "REG_BINARY")
        self.assertIn(url.encode("latin-1").hex().upper(), value[1].upper())
        zvtest.clear_ie_settings()
        self.assertIsNone(zvtest.reg_query(zvtest.HKCU, zvtest.IE_CONNECTIONS,
                                           "DefaultConnectionSettings"))

    def test_windows_programs_see_files_by_their_windows_path(self):
        note = TMP / "note.txt"
        note.write_text("seen from Windows\r\n")
        self.assertEqual(zvtest.unix_path(zvtest.windows_path(note)), note)
        result = zvtest.run_windows("cmd", ["/c", "type", zvtest.windows_path(note)], check=True)
        self.assertIn("seen from Windows", result.stdout)

    @unittest.skipUnless(zvtest.component_dll().exists(), "the component DLL is not built")
    def test_component_registers(self):
        zvtest.register_component()


if __name__ == "__main__":
    unittest.main(verbosity=2)
