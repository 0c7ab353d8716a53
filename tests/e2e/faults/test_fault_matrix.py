"""The fault matrix: one table of ways a service, a proxy or a proxy script
can misbehave, each row run in a host process of its own under wine64.

Every row must end within its bound: the timeout that applies to the call
(the registry's "Timeout" of 30 s for a text query, the fixed ten minutes of
a download, plus the library's limit on a proxy script evaluation where a
script is involved) and 5 s more. A row of a broken response ends in -1 with
nothing written: no file at a target that had none, a file that was there
byte for byte as before, nothing left in the component's temporary folder.
A row of a broken proxy script falls back to a direct connection, so the
call reaches the service and succeeds. The component's trace (ZVSOAP_TRACE)
tells why a call failed, and each row names the code it must fail with.

In every row the host lives on: after the call it stops (the probe's
"wait"), the test looks at the disk and puts the servers right, and the same
process then calls the same export again, which must succeed against the
service answering plainly; so the fault alone made the difference.

The elapsed time is the probe's own measure of the export call. It is held
against the bound because that bound is what "does not hang" means here;
the table printed at the end is for quoting, not a benchmark."""

import collections
import contextlib
import os
import random
import re
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "downloads"))
import dltest  # noqa: E402
import zvtest  # noqa: E402

TEXT_TIMEOUT = 30          # the registry's "Timeout", the lowest the library uses
DOWNLOAD_TIMEOUT = 600     # the downloads' fixed connector timeout
SCRIPT_LIMIT = 30          # the library's wait for one proxy script evaluation
SLACK = 5

OLD = b"the package that was there before the failed call " * 2000
VERSION = "5.2.0.1234"     # what faultserver's canned string says
PAYLOAD = random.Random(2026).randbytes(1 << 20)
PROXY_USER, PROXY_PASSWORD = "zvproxy", "Pr0xy-pass"

# The probe's calls, by export; {target} is the row's target folder, {out}
# the file GetInstallFile4's bytes would be written to.
CALLS = {
    "ZVDLL_GetUpdateVersion": ["version"],
    "ZVDLL_GetUpdateVersion2": ["version2", 3],
    "ZVDLL_GetConfigXML": ["config", 1, "<query/>"],
    "ZVDLL_GetInstallFile": ["file", "{target}\\"],
    "ZVDLL_GetInstallFile2": ["file2", 1, "{target}\\"],
    "ZVDLL_GetInstallFile3": ["file3", 1, "tools"],
    "ZVDLL_GetInstallFile4": ["file4", 1, "tools", 0, 0, "{out}"],
    "ZVDLL_GetZVTLoaderFile": ["loader", 1, "{target}"],
    "ZVDLL_GetZVTLoaderFileEx": ["loader-ex", 3, 7, "{target}"],
}
TEXT_EXPORTS = {"ZVDLL_GetUpdateVersion", "ZVDLL_GetUpdateVersion2", "ZVDLL_GetConfigXML"}

# Where each export leaves its file: (folder key, file name). GetInstallFile3
# saves below the install folder's TEMP.
FILES = {
    "ZVDLL_GetInstallFile": ("target", dltest.INSTALL_NAME),
    "ZVDLL_GetInstallFile2": ("target", dltest.INSTALL_NAME),
    "ZVDLL_GetInstallFile3": ("install-temp", "tools.zip"),
    "ZVDLL_GetInstallFile4": ("work", "file4.bin"),
    "ZVDLL_GetZVTLoaderFile": ("target", dltest.LOADER_NAME),
    "ZVDLL_GetZVTLoaderFileEx": ("target", dltest.LOADER_NAME),
}

# name: the row. export: the call. service: faultserver's configuration for
# the call (payload and operation filled in below). proxy: "407" for a
# manual proxy that refuses every request, else None. script: pacserver's
# mode for a proxy script named in the IE settings, else None. old: a file
# at the target before the call.
# cause: the code the component's trace gives for the call (ZVSOAP_E_... as
# in soapclient/com/errors.h, or a tuple of those allowed), or "direct" where
# the call must go without a proxy and succeed.
Row = collections.namedtuple("Row", "name export service proxy script old cause")


# A reset while the body comes in is a lost connection, or, as Wine's
# WinHTTP presents it, the end of the data, which the component can only
# tell from the declared length.
RESET = ("ZVSOAP_E_CONNECTION_LOST", "ZVSOAP_E_TRUNCATED_RESPONSE")

ROWS = [
    Row("reset mid-envelope", "ZVDLL_GetInstallFile4",
        dict(canned="bytes", reset_after="half"), None, None, False, RESET),
    Row("reset mid-attachment", "ZVDLL_GetInstallFile2",
        dict(canned="dime", reset_after="half"), None, None, True, RESET),
    Row("garbage instead of XML", "ZVDLL_GetZVTLoaderFile",
        dict(canned="string", garbage=True), None, None, False, "ZVSOAP_E_MALFORMED_RESPONSE"),
    Row("DTD with internal entities", "ZVDLL_GetUpdateVersion2",
        dict(canned="dtd-expansion"), None, None, False, "ZVSOAP_E_MALFORMED_RESPONSE"),
    Row("external entity", "ZVDLL_GetUpdateVersion",
        dict(canned="dtd"), None, None, False, "ZVSOAP_E_MALFORMED_RESPONSE"),
    # In a header, before a Body that is fine: the text queries read the
    # envelope with the DOM, GetInstallFile4 streams it through SAX.
    Row("10 MiB of nested elements", "ZVDLL_GetConfigXML",
        dict(canned="deep-nesting"), None, None, False, "ZVSOAP_E_MALFORMED_RESPONSE"),
    Row("10 MiB of nested elements, streamed", "ZVDLL_GetInstallFile4",
        dict(canned="deep-nesting"), None, None, False, "ZVSOAP_E_MALFORMED_RESPONSE"),
    Row("DIME length beyond the stream", "ZVDLL_GetInstallFile3",
        dict(canned="dime-overlong"), None, None, True, "ZVSOAP_E_MALFORMED_MESSAGE"),
    Row("MIME without boundary", "ZVDLL_GetInstallFile",
        dict(canned="mime-no-boundary"), None, None, False, "ZVSOAP_E_MALFORMED_MESSAGE"),
    Row("MIME without its start part", "ZVDLL_GetZVTLoaderFileEx",
        dict(canned="mime-no-start"), None, None, True, "ZVSOAP_E_MALFORMED_MESSAGE"),
    Row("one byte per second", "ZVDLL_GetUpdateVersion",
        dict(canned="string", trickle=1.0), None, None, False, "ZVSOAP_E_TIMEOUT"),
    Row("proxy answering 407 forever", "ZVDLL_GetInstallFile4",
        dict(canned="bytes"), "407", None, False, "ZVSOAP_E_PROXY_AUTH"),
    Row("PAC answering 404", "ZVDLL_GetInstallFile2",
        dict(canned="dime"), None, "404", True, "direct"),
    Row("PAC with a syntax error", "ZVDLL_GetZVTLoaderFile",
        dict(canned="dime"), None, "syntax-error", False, "direct"),
    Row("PAC that hangs", "ZVDLL_GetUpdateVersion",
        dict(canned="string"), None, "hang", False, "direct"),
]

STACK = contextlib.ExitStack()  # servers, folder and registry, undone in reverse

TRACED_CALL = re.compile(r'^call (\w+) .*?ProxyServer="([^"]*)".* -> (0x[0-9A-F]{8})', re.M)


def component_codes():
    """The component's result codes by value, from soapclient/com/errors.h."""
    text = (zvtest.SOURCE_DIR / "soapclient" / "com" / "errors.h").read_text(encoding="utf-8")
    codes = {"0x00000000": "S_OK"}
    for name, n in re.findall(r"#define (ZVSOAP_E_\w+)\s+ZVSOAP_CODE\((0x[0-9A-Fa-f]+)\)", text):
        codes["0x%08X" % (0x80040000 | (0x200 + int(n, 16)))] = name
    return codes


CODES = component_codes()

DIRECT_SCRIPT = b'function FindProxyForURL(url, host) { return "DIRECT"; }\n'


def bound(row):
    seconds = TEXT_TIMEOUT if row.export in TEXT_EXPORTS else DOWNLOAD_TIMEOUT
    if row.script:
        seconds += SCRIPT_LIMIT
    return seconds + SLACK


def setUpModule():
    global TMP, SERVICE, PROXY, PAC, PAYLOAD_FILE, DIRECT_PAC
    if not dltest.PROBE.exists():
        raise RuntimeError("%s is not built" % dltest.PROBE)
    try:
        TMP = STACK.enter_context(zvtest.temporary_dir())
        PAYLOAD_FILE = TMP / "payload.bin"
        PAYLOAD_FILE.write_bytes(PAYLOAD)
        DIRECT_PAC = TMP / "direct.pac"
        DIRECT_PAC.write_bytes(DIRECT_SCRIPT)
        SERVICE = STACK.enter_context(zvtest.faultserver("--canned", "string"))
        PROXY = STACK.enter_context(zvtest.faultserver(
            "--canned", "http-404", "--status", "407",
            "--header", 'Proxy-Authenticate: Basic realm="zv-faults"'))
        PAC = STACK.enter_context(zvtest.pacserver("--mode", "404"))
        STACK.callback(zvtest.reg_apply, [
            (zvtest.HKLM, zvtest.MORVALENT, None),
            (zvtest.HKCU, zvtest.IE_CONNECTIONS, {"DefaultConnectionSettings": zvtest.DELETE})])
        zvtest.register_component()
    except BaseException:
        STACK.close()  # tearDownModule does not run when this fails
        raise


def tearDownModule():
    STACK.close()


class Probe:
    """The probe as a process of its own: the row's call, a listing of the
    component's temporary folder, a mark file, a wait for the test's go
    file, then the follow-up call. It is killed (by its pid) when the row's
    call does not return within kill_after seconds. The component writes
    its trace (ZVSOAP_TRACE) to work/trace.txt."""

    def __init__(self, work, call, follow_up, kill_after):
        self.work = work
        self.marked = work / "call-done"
        self.go = work / "go-on"
        self.temp = work / dltest.COMPONENT_TEMP
        self.temp.mkdir(parents=True, exist_ok=True)
        args = ["--temp", zvtest.windows_path(self.temp)]
        args += call + ["+", "ls", zvtest.windows_path(self.temp),
                        "+", "mark", zvtest.windows_path(self.marked),
                        "+", "wait", zvtest.windows_path(self.go), 300,
                        "+"] + follow_up
        self.argv = [str(zvtest.WINE_RUN), str(dltest.PROBE)] + [str(a) for a in args]
        self.kill_after = kill_after
        self.trace = work / "trace.txt"
        self.stdout = open(work / "probe.out", "w+b")
        self.stderr = open(work / "probe.err", "w+b")
        self.process = None
        self.killed = False

    def start(self):
        # Output goes to files: a wineserver started by this run inherits
        # them, and a pipe would not reach its end before it left.
        env = zvtest.wine_env({"ZVSOAP_TRACE": zvtest.windows_path(self.trace)})
        self.process = subprocess.Popen(self.argv, cwd=self.work, env=env,
                                        stdin=subprocess.DEVNULL, stdout=self.stdout,
                                        stderr=self.stderr)
        return self

    def wait_for_call(self):
        """True once the row's call has returned (the mark file exists);
        otherwise the probe is killed."""
        deadline = time.monotonic() + self.kill_after
        while time.monotonic() < deadline and self.process.poll() is None:
            if self.marked.exists():
                return True
            time.sleep(0.1)
        if self.marked.exists():
            return True
        if self.process.poll() is None:
            self.process.kill()
            self.killed = True
        return False

    def finish(self):
        """Lets the probe go on to the follow-up call; its result lines."""
        self.go.write_bytes(b"")
        try:
            self.process.wait(120)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.killed = True
            self.process.wait()
        self.stdout.seek(0)
        self.stderr.seek(0)
        self.output = self.stdout.read().decode("utf-8", "replace")
        self.errors = self.stderr.read().decode("utf-8", "replace")
        self.stdout.close()
        self.stderr.close()
        return [dltest.Line(t) for t in self.output.splitlines() if " rc=" in t]

    def traced_calls(self):
        """(operation, ProxyServer, result code) of each remote call the
        component traced."""
        if not self.trace.exists():
            return []
        return TRACED_CALL.findall(self.trace.read_text(encoding="utf-8", errors="replace"))

    def report(self):
        return "exit status %s%s\nstdout:\n%s\nstderr:\n%s" % (
            self.process.returncode, " (killed)" if self.killed else "", self.output,
            self.errors[-3000:])


class FaultMatrix(unittest.TestCase):
    results = []

    @classmethod
    def tearDownClass(cls):
        header = ("row", "export", "outcome", "elapsed", "bound")
        table = [header] + cls.results
        widths = [max(len(str(r[i])) for r in table) for i in range(len(header))]
        print("\nfault matrix:")
        for r in table:
            print("  " + "  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
        sys.stdout.flush()

    def prepare(self, row):
        work = dltest.fresh_dir(TMP / row.name.replace(" ", "-"))
        install = zvtest.install_dir(work, SERVICE.port)
        target = dltest.fresh_dir(work / "target")
        folders = {"target": target, "install-temp": install / "TEMP", "work": work}
        place = FILES.get(row.export)
        watched = None
        if place:
            watched = folders[place[0]] / place[1]
            if row.old:
                watched.write_bytes(OLD)

        service = dict(row.service)
        reset_half = service.pop("reset_after", None) == "half"
        service.update(payload=str(PAYLOAD_FILE), operation=operation_of(row.export))
        if reset_half:
            service["reset_after"] = cut_in_half(service)
        SERVICE.configure(**service)

        values = {"SYSPATH": zvtest.windows_path(install, trailing_backslash=True),
                  "Timeout": TEXT_TIMEOUT, "UseProxy": 0}
        if row.proxy == "407":
            values.update(UseProxy=1, ProxyServer="127.0.0.1", ProxyPort=PROXY.port,
                          ProxyUser=PROXY_USER, ProxyPassword=PROXY_PASSWORD)
        if row.script:
            PAC.configure(mode=row.script)
            blob = zvtest.ie_connection_settings(pac_url=PAC.url("/proxy.pac"))
            ie = {"DefaultConnectionSettings": blob}
        else:
            ie = {"DefaultConnectionSettings": zvtest.DELETE}
        zvtest.reg_apply([(zvtest.HKLM, zvtest.ZELVANT, None),
                          (zvtest.HKLM, zvtest.MORVALENT, None),
                          (zvtest.HKLM, zvtest.MORVALENT, values),
                          (zvtest.HKCU, zvtest.IE_CONNECTIONS, ie)])
        return work, folders, watched

    def put_right(self, row):
        """Between the call and the follow-up: a service that answers the
        export plainly, no refusing proxy, a script that goes direct."""
        operation = operation_of(row.export)
        if row.export in TEXT_EXPORTS:
            SERVICE.configure(canned="string", operation=operation)
        else:
            SERVICE.configure(canned="bytes" if operation == "GetInstallFile4" else "dime",
                              operation=operation, payload=str(PAYLOAD_FILE))
        if row.proxy:
            zvtest.set_settings({"UseProxy": 0})
        if row.script:
            PAC.configure(pac=str(DIRECT_PAC))

    def test_rows(self):
        # ZV_FAULT_ROWS="name|name" runs only those rows, for a look at one.
        only = [n for n in os.environ.get("ZV_FAULT_ROWS", "").split("|") if n]
        for row in ROWS:
            if only and row.name not in only:
                continue
            with self.subTest(row.name):
                self.run_row(row)

    def run_row(self, row):
        limit = bound(row)
        work, folders, watched = self.prepare(row)
        after_target = work / "target-after"
        after_target.mkdir()
        call = probe_call(row.export, folders["target"], work / "file4.bin")
        follow_up = probe_call(row.export, after_target, work / "file4-after.bin")
        before = {key: dltest.snapshot(folder) for key, folder in folders.items()
                  if key != "work"}
        counts = SERVICE.count(), PROXY.count(), PAC.count()
        probe = Probe(work, call, follow_up, limit + 30).start()
        try:
            returned = probe.wait_for_call()
            # What the call left, seen while the process is still alive.
            after = {key: dltest.snapshot(folder) for key, folder in folders.items()
                     if key != "work"}
            temp_outside = sorted(p.name for p in probe.temp.iterdir())
            watched_now = watched.read_bytes() if watched and watched.exists() else None
            served = SERVICE.count() - counts[0], PROXY.count() - counts[1]
            self.put_right(row)
        finally:
            lines = probe.finish()
        report = probe.report()
        traced = probe.traced_calls()
        if not returned:
            self.results.append((row.name, row.export, "no return", "> %d s" % (limit + 30),
                                 "%d s" % limit))
            self.fail("the call did not return in %d s\n%s" % (limit + 30, report))
        first = lines[0]
        elapsed = float(first.fields["ms"]) / 1000
        cause = CODES.get(traced[0][2], traced[0][2]) if traced else "no remote call"
        if first.rc == 0 and traced and not traced[0][1]:
            cause = "direct"
        self.results.append((row.name, row.export, "%d (%s)" % (first.rc, cause),
                             "%.2f s" % elapsed, "%d s" % limit))

        # The host lived on: every line printed, the follow-up call answered.
        self.assertEqual(probe.process.returncode, 0, report)
        self.assertEqual([l.call for l in lines],
                         [call[0], "ls", "mark", "wait", follow_up[0]], report)
        self.assertEqual([l.rc for l in lines[1:]], [0, 0, 0, 0], report)
        self.assertLessEqual(elapsed, limit, report)
        # Nothing of a received message was kept back.
        self.assertEqual(lines[1].fields["names"], '""', report)
        self.assertEqual(temp_outside, [], report)
        # The export works with the same service answering plainly, so the
        # fault alone made the difference.
        self.check_delivered(row, lines[4], folders["install-temp"], after_target,
                             work / "file4-after.bin", report)

        self.assertIn(cause, row.cause if isinstance(row.cause, tuple) else (row.cause,), report)
        if row.cause != "direct":
            self.assertEqual(first.rc, -1, report)
            self.assertEqual(after, before, "files changed by a failed call")
            if watched is not None:
                self.assertEqual(watched_now, OLD if row.old else None)
            if row.export == "ZVDLL_GetInstallFile4":
                self.assertNotEqual(first.vt, 0x2011, first)
            if row.proxy:
                # The proxy refused the call at least twice (the component
                # offers the credentials once) and it never reached the service.
                self.assertGreaterEqual(served[1], 2, report)
                self.assertEqual(served[0], 0, report)
        else:
            # Around the broken script, straight to the service.
            self.assertEqual(first.rc, 0, report)
            self.assertGreaterEqual(PAC.count() - counts[2], 1, "the script was never asked for")
            self.assertEqual(served, (1, 0), report)
            self.check_delivered(row, first, folders["install-temp"], folders["target"],
                                 work / "file4.bin", report)

    def check_delivered(self, row, line, install_temp, target, out, report):
        """A successful call of the row's export: the text, or the file."""
        self.assertEqual(line.rc, 0, report)
        if row.export in TEXT_EXPORTS:
            self.assertEqual(line.fields.get("value"), '"%s"' % VERSION, report)
            return
        folder, name = FILES[row.export]
        path = {"target": target / name, "install-temp": install_temp / name, "work": out}[folder]
        self.assertEqual(path.read_bytes(), PAYLOAD, path)


def operation_of(export):
    operation = export[len("ZVDLL_"):]
    return "GetInstallFile2" if operation == "GetInstallFile" else operation


def probe_call(export, target, out):
    return [str(a).replace("{target}", zvtest.windows_path(target))
            .replace("{out}", zvtest.windows_path(out)) for a in CALLS[export]]


def cut_in_half(service):
    """The byte count of service's response up to half its body."""
    SERVICE.configure(**service)
    response = zvtest.soap_call(SERVICE.url(), "GetInstallFile4")
    return len(response.raw()) - len(response.body) // 2


if __name__ == "__main__":
    unittest.main(verbosity=2)
