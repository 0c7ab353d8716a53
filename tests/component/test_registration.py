#!/usr/bin/env python3
"""regsvr32 on ZVSoap.dll in the prefix: what registration writes, that it
never takes over a CLSID registered to another server file, and that
unregistering removes only its own registration; the same for the
registration of the current user only (`regsvr32 /n /i:user`, HKCU). The
component is left registered at the end."""

import unittest

import zvtest

CLASS_KEY = r"HKEY_LOCAL_MACHINE\Software\Classes\CLSID\{7F017F97-9257-11D5-87EA-00B0D0BE6479}"
SERVER_KEY = CLASS_KEY + r"\InprocServer32"
USER_CLASS_KEY = CLASS_KEY.replace("HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER")
USER_SERVER_KEY = USER_CLASS_KEY + r"\InprocServer32"
OTHER_SERVER = r"C:\Program Files\Other\other-soap.dll"


def query(key, value=None):
    """The text of a value (the default one when None), or None."""
    args = ["query", key] + (["/v", value] if value else ["/ve"])
    result = zvtest.run_windows("reg", args)
    if result.returncode != 0:
        return None
    for line in result.stdout.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            return parts[2]
    return None


def regsvr32(*args):
    return zvtest.run_windows("regsvr32", ["/s", *args, zvtest.windows_path(zvtest.component_dll())])


def delete_class():
    zvtest.run_windows("reg", ["delete", CLASS_KEY, "/f"])
    zvtest.run_windows("reg", ["delete", USER_CLASS_KEY, "/f"])


class Registration(unittest.TestCase):
    def tearDown(self):
        delete_class()
        zvtest.register_component()

    def test_register_writes_the_server_and_its_threading_model(self):
        delete_class()
        self.assertEqual(regsvr32().returncode, 0)
        self.assertEqual(query(SERVER_KEY).lower(), zvtest.windows_path(zvtest.component_dll()).lower())
        self.assertEqual(query(SERVER_KEY, "ThreadingModel"), "Both")

    def test_another_servers_registration_is_never_replaced_nor_removed(self):
        delete_class()
        zvtest.run_windows("reg", ["add", SERVER_KEY, "/ve", "/d", OTHER_SERVER, "/f"], check=True)
        self.assertNotEqual(regsvr32().returncode, 0)  # SELFREG_E_CLASS
        self.assertEqual(query(SERVER_KEY), OTHER_SERVER)
        self.assertNotEqual(regsvr32("/u").returncode, 0)
        self.assertEqual(query(SERVER_KEY), OTHER_SERVER)

    def test_unregister_removes_its_own_registration(self):
        self.assertEqual(regsvr32().returncode, 0)
        self.assertEqual(regsvr32("/u").returncode, 0)
        self.assertIsNone(query(SERVER_KEY))
        self.assertIsNone(query(CLASS_KEY))
        self.assertEqual(regsvr32("/u").returncode, 0)  # nothing left to remove is no failure

    def test_per_user_registration(self):
        delete_class()
        dll = zvtest.windows_path(zvtest.component_dll()).lower()
        self.assertEqual(regsvr32("/n", "/i:user").returncode, 0)
        self.assertEqual(query(USER_SERVER_KEY).lower(), dll)
        self.assertEqual(query(USER_SERVER_KEY, "ThreadingModel"), "Both")
        self.assertIsNone(query(SERVER_KEY))
        # Machine-wide beside it; removing the user's leaves the machine's.
        self.assertEqual(regsvr32().returncode, 0)
        self.assertEqual(regsvr32("/u", "/n", "/i:user").returncode, 0)
        self.assertIsNone(query(USER_SERVER_KEY))
        self.assertEqual(query(SERVER_KEY).lower(), dll)
        self.assertNotEqual(regsvr32("/n", "/i:nobody").returncode, 0)  # E_INVALIDARG
        self.assertIsNone(query(USER_SERVER_KEY))

    def test_per_user_registration_never_replaces_another_server(self):
        delete_class()
        zvtest.run_windows("reg", ["add", SERVER_KEY, "/ve", "/d", OTHER_SERVER, "/f"], check=True)
        self.assertNotEqual(regsvr32("/n", "/i:user").returncode, 0)  # SELFREG_E_CLASS
        self.assertIsNone(query(USER_SERVER_KEY))
        self.assertEqual(query(SERVER_KEY), OTHER_SERVER)


if __name__ == "__main__":
    unittest.main(verbosity=2)
