"""The downloads run under a connector timeout of ten minutes whatever the
registry's "Timeout" says, while the text queries follow the registry.

Seen from outside: with "Timeout" 30 (the lowest the library uses) and a
service that waits 35 s before it answers, a text query fails and a
download succeeds. The two run at the same time against one server, which
hands each request the configuration in force when the request arrived.

Seen from inside, in the component's trace (ZVSOAP_TRACE): the "Timeout" in
effect for each remote call, for a registry value below and above ten
minutes."""

import random
import re
import threading
import time
import unittest

import dltest
import zvtest

DELAY = 35
REGISTRY_TIMEOUT = 30
ZVHOST = zvtest.WIN_BIN_DIR / "tools" / "zvhost" / "zvhost.exe"


def setUpModule():
    global TMP
    TMP = dltest.begin_module()


def tearDownModule():
    dltest.end_module()


class SlowService(unittest.TestCase):
    def test_download_outlasts_the_registry_timeout(self):
        work = dltest.fresh_dir(TMP / "slow")
        target = dltest.fresh_dir(work / "target")
        payload = random.Random(35).randbytes(200000)
        payload_file = work / "payload.bin"
        payload_file.write_bytes(payload)
        with zvtest.faultserver("--canned", "string") as server:
            install = zvtest.install_dir(work, server.port)
            dltest.prepare_prefix(install, timeout=REGISTRY_TIMEOUT)

            # The text query answers at once: the service itself is fine.
            quick = zvtest.run_windows(ZVHOST, ["version"], cwd=work)
            self.assertEqual((quick.returncode, quick.stdout.strip()), (0, "5.2.0.1234"),
                             quick.stderr)

            server.configure(canned="string", delay=DELAY)
            seen = server.count()
            text = {}
            query = threading.Thread(target=lambda: text.update(
                result=zvtest.run_windows(ZVHOST, ["version"], cwd=work, timeout=300)))
            query.start()
            try:
                self.wait_for_requests(server, seen + 1)
                server.configure(canned="dime", operation="GetInstallFile2", delay=DELAY,
                                 payload=str(payload_file))
                [download] = dltest.run_probe(
                    [["file2", 1, zvtest.windows_path(target, trailing_backslash=True)]], work)
            finally:
                query.join()
            self.assertEqual(server.count(), seen + 2)

        self.assertEqual(text["result"].returncode, 1, text["result"].stdout)
        self.assertIn("ZVDLL_GetUpdateVersion returned -1", text["result"].stderr)
        self.assertEqual(download.rc, 0, download)
        self.assertEqual((target / dltest.INSTALL_NAME).read_bytes(), payload)

    def wait_for_requests(self, server, count):
        for _ in range(300):
            if server.count() >= count:
                return
            time.sleep(0.1)
        self.fail("the text query never reached the service")


class TraceOfTheConnector(unittest.TestCase):
    """What the component was told: every download 600000 ms, the text
    query the registry's value in milliseconds."""

    DOWNLOADS = [
        ["install-file", "{out}\\"],
        ["install-file2", 1, "{out}\\"],
        ["install-file3", 1, "tools"],
        ["install-file4", 1, "tools", 0, 0, "{out}\\file4.bin"],
        ["loader", 1, "{out}"],
        ["loader-ex", 3, 7, "{out}"],
    ]

    def test_timeouts_seen_by_the_component(self):
        work = dltest.fresh_dir(TMP / "trace")
        content = zvtest.sample_content(work / "content")
        with zvtest.refservice(content, "dime") as service:
            install = zvtest.install_dir(work, service.port)
            for registry, text_ms in ((REGISTRY_TIMEOUT, 30000), (1000, 1000000)):
                with self.subTest(registry_timeout=registry):
                    dltest.prepare_prefix(install, timeout=registry)
                    out = dltest.fresh_dir(work / ("out-%d" % registry))
                    trace = work / ("trace-%d.txt" % registry)
                    args = ["version"]
                    for call in self.DOWNLOADS:
                        args += ["+"] + [str(a).replace("{out}", zvtest.windows_path(out))
                                         for a in call]
                    result = zvtest.run_windows(ZVHOST, args, cwd=work, env={
                        "ZVSOAP_TRACE": zvtest.windows_path(trace)})
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertTrue(trace.exists(), "the component wrote no ZVSOAP_TRACE file")
                    calls = re.findall(r"^call (\w+) Timeout=(\d+)", trace.read_text(),
                                       re.MULTILINE)
                    self.assertEqual(calls, [("GetUpdateVersion", str(text_ms))] + [
                        (op, "600000") for op in (
                            "GetInstallFile2", "GetInstallFile2", "GetInstallFile3",
                            "GetInstallFile4", "GetZVTLoaderFile", "GetZVTLoaderFileEx")])


if __name__ == "__main__":
    unittest.main(verbosity=2)
