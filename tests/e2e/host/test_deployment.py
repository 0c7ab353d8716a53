"""Deployment of the library and the doctor, end to end under wine64.

Side by side: with ZVSoap.dll beside ZVDLL.dll the library works on a prefix
where the class is not registered at all (ZVDLL activates the activation
context of its own manifest around the creation of its client). That context
is searched before the registry, so the file beside ZVDLL.dll also wins over
our component registered elsewhere and over another server registered for
the class, machine-wide or per user. Without the file beside, the registry
decides: registered works, unregistered gives -1.

The doctor (`zvhost check`) for a healthy set-up and three broken ones: no
WSDL, no component, a proxy script that cannot be fetched.

The component's trace switched on from the registry (the value "Trace" of
Software\ZVSoap, HKCU or HKLM, REG_SZ or REG_EXPAND_SZ), for hosts that
cannot be given the ZVSOAP_TRACE variable."""

import shutil
import socket
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "downloads"))
import dltest  # noqa: E402
import zvtest  # noqa: E402

ZVHOST = zvtest.WIN_BIN_DIR / "tools" / "zvhost" / "zvhost.exe"
ZVDLL = zvtest.WIN_BIN_DIR / "module" / "ZVDLL.dll"
CLASS_KEY = r"Software\Classes\CLSID\{7F017F97-9257-11D5-87EA-00B0D0BE6479}"
OTHER_SERVER = r"C:\Program Files\Other\other-soap.dll"


def setUpModule():
    global TMP, CONTENT
    TMP = zvtest.module_dir()
    CONTENT = zvtest.sample_content(TMP / "content")


def tearDownModule():
    unregister_everywhere()
    zvtest.register_component()
    dltest.restore_prefix()


def unregister_everywhere():
    for root in (zvtest.HKLM, zvtest.HKCU):
        zvtest.run_windows("reg", ["delete", "%s\\%s" % (root, CLASS_KEY), "/f"])


def register_other(root):
    zvtest.run_windows("reg", ["add", "%s\\%s\\InprocServer32" % (root, CLASS_KEY), "/ve", "/d",
                               OTHER_SERVER, "/f"], check=True)


def app_folder(name, component=True):
    """A host's program folder: zvhost.exe and ZVDLL.dll, and ZVSoap.dll
    beside them when `component`."""
    folder = dltest.fresh_dir(TMP / name)
    shutil.copy2(ZVHOST, folder)
    shutil.copy2(ZVDLL, folder)
    if component:
        shutil.copy2(zvtest.component_dll(), folder)
    return folder


def settings(install, ie=None):
    """SYSPATH only, no Zelvant key, and the given IE settings (none by
    default); the class's registration is left as it is."""
    zvtest.reg_apply([
        (zvtest.HKLM, zvtest.ZELVANT, None),
        (zvtest.HKLM, zvtest.MORVALENT, None),
        (zvtest.HKLM, zvtest.MORVALENT, {"SYSPATH": zvtest.windows_path(install)}),
        (zvtest.HKCU, zvtest.IE_CONNECTIONS,
         {"DefaultConnectionSettings": ie if ie is not None else zvtest.DELETE}),
    ])


# Wine's errors and its process channel (which says who ended the process,
# and with what code) on stderr, for runs whose stderr no assertion reads: a
# host that ends without a word then says how it ended.
HOST_WINEDEBUG = {"WINEDEBUG": "err+all,+process"}


def zvhost(app, *argv, cwd=None, env=None):
    return zvtest.run_windows(app / "zvhost.exe", [str(a) for a in argv], cwd=cwd or app, timeout=240, env=env)


def report(result):
    """`zvhost check`'s lines as a dict: name (without the colon) -> value."""
    rows = {}
    for line in result.stdout.splitlines():
        name, _, value = line.partition(":")
        if value:
            rows[name.strip()] = value.strip()
    return rows


def matches(value, pattern):
    """"...end" matches the end, "start..." the start, anything else all."""
    if value is None:
        return False
    if pattern.startswith("..."):
        return value.endswith(pattern[3:])
    if pattern.endswith("..."):
        return value.startswith(pattern[:-3])
    return value == pattern


class SideBySide(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = dltest.fresh_dir(TMP / "side-by-side")
        cls.install = zvtest.install_dir(cls.work, 1)  # the port is set per test
        cls.expected = (CONTENT / "version.txt").read_text(encoding="utf-8")

    def query(self, app, env=None):
        """`zvhost --version version` against the reference service: the
        component file in use, and the exit status and text of the query."""
        with zvtest.refservice(CONTENT, "dime") as service:
            settings(zvtest.install_dir(self.work, service.port))
            result = zvhost(app, "--version", "version", env=env)
        lines = result.stdout.splitlines()
        component = next((l for l in lines if l.startswith("ZVSoap.dll ")), "")
        return result, component, lines[-1] if lines else ""

    def test_beside_zvdll_without_any_registration(self):
        unregister_everywhere()
        app = app_folder("app-unregistered")
        result, component, text = self.query(app)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(component, "ZVSoap.dll 1.0.0.0 %s" % zvtest.windows_path(app / "ZVSoap.dll"))
        self.assertEqual(text, self.expected)
        for root in (zvtest.HKLM, zvtest.HKCU):
            self.assertNotEqual(zvtest.run_windows("reg", ["query", "%s\\%s" % (root, CLASS_KEY)]).returncode, 0)

    def test_the_file_beside_wins_over_every_registration(self):
        app = app_folder("app-beside")
        rows = [
            ("ours registered machine-wide", lambda: zvtest.register_component()),
            ("another server machine-wide", lambda: register_other(zvtest.HKLM)),
            ("another server for the user", lambda: register_other(zvtest.HKCU)),
        ]
        for name, register in rows:
            with self.subTest(name):
                unregister_everywhere()
                register()
                result, component, text = self.query(app, env=HOST_WINEDEBUG)
                self.assertEqual(result.returncode, 0, "rc %d (%s)\n%s%s" % (
                    result.returncode, zvtest.session_state(), result.stdout, result.stderr))
                self.assertTrue(component.endswith(zvtest.windows_path(app / "ZVSoap.dll")), component)
                self.assertEqual(text, self.expected)

    def test_without_the_file_beside_the_registry_decides(self):
        app = app_folder("app-alone", component=False)
        unregister_everywhere()
        zvtest.register_component()
        result, component, text = self.query(app)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(component.endswith(zvtest.windows_path(zvtest.component_dll())), component)
        self.assertEqual(text, self.expected)

        unregister_everywhere()
        result, component, _ = self.query(app)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertEqual(component, "ZVSoap.dll (not available: 0x80040154)")
        self.assertEqual(result.stderr.strip(), "zvhost: ZVDLL_GetUpdateVersion returned -1")


class Doctor(unittest.TestCase):
    """`zvhost check` in a host's folder with ZVSoap.dll beside ZVDLL.dll
    (except where the component is missing), an IE script URL, and a
    proxy.dat with a user and the switch set."""

    def check(self, name, component=True, wsdl=True, pac="direct"):
        work = dltest.fresh_dir(TMP / ("doctor-" + name))
        app = app_folder("doctor-app-" + name, component)
        proxy_dat = bytearray(644)
        proxy_dat[0:5] = b"alice"
        proxy_dat[128:134] = b"secret"
        proxy_dat[512] = 1
        (app / "proxy.dat").write_bytes(bytes(proxy_dat))
        script = work / "direct.pac"
        script.write_text('function FindProxyForURL(url, host) { return "DIRECT"; }\n')
        unregister_everywhere()
        with zvtest.refservice(CONTENT, "dime") as service, \
                zvtest.pacserver("--pac", script) as pacs, \
                socket.socket() as closed:
            closed.bind(("127.0.0.1", 0))  # bound, never listening: connections are refused
            install = zvtest.install_dir(work, service.port)
            if not wsdl:
                (install / "ZidoVoredu.WSDL").unlink()
            pac_url = pacs.url("/proxy.pac") if pac == "direct" else \
                "http://127.0.0.1:%d/proxy.pac" % closed.getsockname()[1]
            settings(install, zvtest.ie_connection_settings(pac_url=pac_url))
            result = zvhost(app, "check")
        return result, report(result), app, install, service.port, pac_url

    def test_healthy(self):
        result, rows, app, install, port, pac_url = self.check("healthy")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(rows["settings key"], r"HKLM\SOFTWARE\KEL-VARIN\Morvalent\ (Zelvant key absent)")
        self.assertEqual(rows["SYSPATH"], zvtest.windows_path(install, trailing_backslash=True))
        self.assertEqual(rows["WSDL"], zvtest.windows_path(install / "ZidoVoredu.WSDL") + " (present)")
        self.assertEqual(rows["registered HKLM"], "(no)")
        self.assertEqual(rows["component"], zvtest.windows_path(app / "ZVSoap.dll"))
        self.assertTrue(rows["found"].startswith("side by side"), rows["found"])
        self.assertEqual(rows["machine"], "64-bit (x64)")
        self.assertEqual(rows["WSDL in the component"], "loads")
        self.assertEqual(rows["service address"], "http://localhost:%d/ZidoVoredu" % port)
        self.assertEqual(rows["IE script URL"], pac_url)
        self.assertEqual(rows["script's proxy"], "DIRECT")
        self.assertEqual(rows["switch"], "1 (a discovered proxy is not used)")
        self.assertEqual(rows["user"], "set")
        self.assertNotIn("secret", result.stdout)
        expected = (CONTENT / "version.txt").read_text(encoding="utf-8")
        self.assertEqual(rows["text query"], 'ZVDLL_GetUpdateVersion ok: "%s"' % expected)

    def test_broken_set_ups(self):
        rows = [
            # name, check options, {line: pattern for matches()}, exit status
            ("no-wsdl", {"wsdl": False}, {
                "WSDL": "... (MISSING)",
                "WSDL in the component": "not tried",
                "text query": "ZVDLL_GetUpdateVersion returned -1",
                "component error": "0x80040201 ZVSOAP_E_WSDL_NOT_FOUND...",
            }, 1),
            ("no-component", {"component": False}, {
                "beside ZVDLL.dll": "(no ZVSoap.dll)",
                "component": "cannot be created: 0x80040154...",
                "text query": "ZVDLL_GetUpdateVersion returned -1",
                "component error": "(none: no call reached the component)",
            }, 1),
            ("pac-unreachable", {"pac": "closed"}, {
                "script's proxy": "the script gives none: error 12167...",
                "text query": "ZVDLL_GetUpdateVersion ok: ...",
            }, 0),
        ]
        for name, options, expected, status in rows:
            with self.subTest(name):
                result, got, *_ = self.check(name, **options)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                for line, pattern in expected.items():
                    self.assertTrue(matches(got.get(line), pattern),
                                    "%s: %r\n%s" % (line, got.get(line), result.stdout))


class TraceSwitch(unittest.TestCase):
    def test_registry_value_names_the_trace_file(self):
        work = dltest.fresh_dir(TMP / "trace")
        app = app_folder("trace-app")
        expand_sz = 2
        rows = [
            # name, root, value written, the file it names
            ("user_reg_sz", zvtest.HKCU, zvtest.windows_path(work / "user.txt"), work / "user.txt"),
            ("machine_reg_expand_sz", zvtest.HKLM,
             zvtest.RegValue(expand_sz, (r"%ZV_TRACE_DIR%\machine.txt" + "\0").encode("utf-16-le")),
             work / "machine.txt"),
        ]
        try:
            for name, root, value, trace in rows:
                with self.subTest(name):
                    zvtest.reg_apply([(r, r"Software\ZVSoap", None) for r in (zvtest.HKCU, zvtest.HKLM)]
                                     + [(root, r"Software\ZVSoap", {"Trace": value})])
                    with zvtest.refservice(CONTENT, "dime") as service:
                        settings(zvtest.install_dir(work, service.port))
                        result = zvtest.run_windows(app / "zvhost.exe", ["version"], cwd=app, timeout=240,
                                                    env={"ZV_TRACE_DIR": zvtest.windows_path(work)})
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    lines = trace.read_text(encoding="utf-8").splitlines()
                    self.assertTrue(any(l.startswith("call GetUpdateVersion ") and l.endswith("-> 0x00000000")
                                        for l in lines), lines)
        finally:
            zvtest.reg_apply([(r, r"Software\ZVSoap", None) for r in (zvtest.HKCU, zvtest.HKLM)])


if __name__ == "__main__":
    unittest.main(verbosity=2)
