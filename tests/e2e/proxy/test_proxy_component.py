"""Text queries through ZVDLL.dll and the SOAP client component to the
reference service, with the proxy chosen the way a user's machine chooses
it: the registry's manual proxy, or the proxy that the script named in the
current user's Internet Explorer settings picks, with credentials and an off
switch from proxy.dat in the host's current directory.

The proxy is tinyproxy with Basic authentication; its log tells which
requests went through it and which it forwarded. pacserver.py counts the
script fetches and zv-refservice logs every call it answered. Wine's WinHTTP
keeps a downloaded script for the rest of the process, so within one host
process the fetch count cannot tell whether the script was evaluated again;
there the evaluations are counted in WinHTTP's own trace (WINEDEBUG). What
the component was told ("Timeout") is read from its opt-in trace file
(ZVSOAP_TRACE)."""

import collections
import contextlib
import re
import unittest

import proxytest
import zvtest

USER, PASSWORD = proxytest.PROXY_USER, proxytest.PROXY_PASSWORD
TINYPROXY_PORT = object()  # stands for tinyproxy's port in a row's registry values
DELETE = zvtest.DELETE
STACK = contextlib.ExitStack()  # servers, folders and registry, undone in reverse

NO_MANUAL_PROXY = {"UseProxy": 0}


def manual_proxy(password=PASSWORD):
    return {"UseProxy": 1, "ProxyServer": "127.0.0.1", "ProxyPort": TINYPROXY_PORT,
            "ProxyUser": USER, "ProxyPassword": password}


# script: what pacserver.py serves ("proxy" names tinyproxy; None: the IE
# settings name no script). dat: proxy.dat as (user, password, switch), or
# None for no file. Expected: the host's exit status, the requests tinyproxy
# forwarded, the script fetches and the calls the service answered.
Row = collections.namedtuple("Row", "name registry script dat status forwarded fetches answered")
ROWS = [
    Row("script_proxy_with_proxy_dat_credentials_goes_through_the_proxy",
        NO_MANUAL_PROXY, "proxy", (USER, PASSWORD, 0), 0, 1, 1, 1),
    Row("proxy_dat_switch_set_goes_direct",
        NO_MANUAL_PROXY, "proxy", (USER, PASSWORD, 1), 0, 0, 1, 1),
    Row("script_answering_direct_goes_direct",
        NO_MANUAL_PROXY, "direct", (USER, PASSWORD, 0), 0, 0, 1, 1),
    Row("script_url_answering_404_goes_direct",
        NO_MANUAL_PROXY, "404", (USER, PASSWORD, 0), 0, 0, 1, 1),
    Row("registry_proxy_with_credentials_goes_through_the_proxy_without_the_script",
        manual_proxy(), "proxy", None, 0, 1, 0, 1),
    Row("registry_proxy_with_a_wrong_password_fails",
        manual_proxy("wrong"), "proxy", None, 1, 0, 0, 0),
    Row("script_proxy_with_a_wrong_password_in_proxy_dat_fails",
        NO_MANUAL_PROXY, "proxy", (USER, "wrong", 0), 1, 0, 1, 0),
]

# Two queries in one host process: with no "UseProxy" value the proxy that
# the first call discovered is used again by the second without evaluating
# the script; with "UseProxy" 0 each call evaluates it afresh. Expected:
# script evaluations in the process.
CARRY_OVER = [
    ("use_proxy_missing_reuses_the_discovered_proxy", DELETE, 1),
    ("use_proxy_zero_evaluates_the_script_on_every_call", 0, 2),
]
EVALUATION = re.compile(r"trace:winhttp:WinHttpGetProxyForUrl ")

# Registry "Timeout" (seconds) -> the connector's "Timeout" (ms) for a text query.
TIMEOUTS = [
    ("timeout_31_gives_31000_ms", 31, 31000),
    ("timeout_5_is_raised_to_30000_ms", 5, 30000),
]
TIMEOUT_PUT = re.compile(r"^put Timeout i4 (-?\d+) ", re.M)


def setUpModule():
    global TMP, SERVICE, TINYPROXY, PAC, EXPECTED_VERSION
    for needed in (zvtest.component_dll(), proxytest.zvhost(), zvtest.refservice_binary()):
        if not needed.exists():
            raise RuntimeError("%s is not built" % needed)
    try:
        TMP = STACK.enter_context(zvtest.temporary_dir())
        content = zvtest.sample_content(TMP / "content")
        EXPECTED_VERSION = (content / "version.txt").read_text(encoding="utf-8").strip()
        proxytest.write_script(TMP, "direct.pac", proxytest.DIRECT_SCRIPT)
        SERVICE = STACK.enter_context(zvtest.refservice(content, "dime"))
        TINYPROXY = STACK.enter_context(proxytest.Tinyproxy(TMP / "tinyproxy"))
        PAC = STACK.enter_context(zvtest.pacserver("--proxy", TINYPROXY.address))
        STACK.callback(zvtest.reg_apply, [
            (zvtest.HKLM, zvtest.MORVALENT, None),
            (zvtest.HKCU, zvtest.IE_CONNECTIONS, {"DefaultConnectionSettings": DELETE})])
        zvtest.register_component()
        # The roads below need a component that can make a call at all.
        result = run_host(prepare("direct_baseline", NO_MANUAL_PROXY, None, None), ["version"])
        if result.returncode != 0:
            raise RuntimeError("the component cannot make a direct call: %s" %
                               (result.stdout + result.stderr).strip())
    except BaseException:
        STACK.close()  # tearDownModule does not run when this fails
        raise


def tearDownModule():
    STACK.close()


def prepare(name, registry, script, dat):
    """Install folder, registry and script for one case; returns the host's
    current directory, with proxy.dat in it when dat is given."""
    folder = TMP / name
    install = zvtest.install_dir(folder, SERVICE.port)
    values = {"SYSPATH": zvtest.windows_path(install, trailing_backslash=True),
              "Timeout": DELETE, "UseProxy": DELETE, "ProxyServer": DELETE,
              "ProxyPort": DELETE, "ProxyUser": DELETE, "ProxyPassword": DELETE}
    for key, value in registry.items():
        values[key] = TINYPROXY.port if value is TINYPROXY_PORT else value
    if script == "proxy":
        PAC.configure(proxy=TINYPROXY.address)
    elif script == "direct":
        PAC.configure(pac=str(TMP / "direct.pac"))
    elif script == "404":
        PAC.configure(mode="404")
    blob = zvtest.ie_connection_settings(pac_url=PAC.url("/proxy.pac") if script else None)
    zvtest.reg_apply([(zvtest.HKLM, zvtest.ZELVANT, None),
                      (zvtest.HKLM, zvtest.MORVALENT, values),
                      (zvtest.HKCU, zvtest.IE_CONNECTIONS, {"DefaultConnectionSettings": blob})])
    host_dir = folder / "host"
    host_dir.mkdir()
    if dat:
        proxytest.write_proxy_dat(host_dir, *dat)
    return host_dir


class Observed:
    """What the proxy, the script server and the service saw during a block."""

    def __init__(self):
        self.mark = TINYPROXY.mark()
        self.fetches = PAC.count()
        self.lines = len(SERVICE.lines())

    def finish(self):
        self.requests = TINYPROXY.requests(self.mark)
        self.forwarded = TINYPROXY.forwarded(self.mark)
        self.fetches = PAC.count() - self.fetches
        self.answered = [l for l in SERVICE.lines()[self.lines:] if l.startswith("call ")]
        return self

    def __str__(self):
        return "tinyproxy requests %s, forwarded to %s; script fetches %d; service calls %s" % (
            self.requests, self.forwarded, self.fetches, self.answered)


def run_host(host_dir, *subcommands, env=None):
    """zvhost with the subcommands joined by "+" in one process."""
    argv = []
    for subcommand in subcommands:
        argv += (["+"] if argv else []) + subcommand
    return zvtest.run_windows(proxytest.zvhost(), argv, cwd=host_dir, timeout=240, env=env)


class ProxyRoads(unittest.TestCase):
    def check(self, result, observed, status, forwarded, fetches, answered, queries=1):
        report = "%s\nstdout:\n%s\nstderr:\n%s" % (observed, result.stdout, result.stderr)
        self.assertEqual(result.returncode, status, report)
        if status == 0:
            self.assertEqual(result.stdout.split(), [EXPECTED_VERSION] * queries, report)
        self.assertEqual(observed.forwarded, ["localhost"] * forwarded, report)
        self.assertEqual(observed.fetches, fetches, report)
        self.assertEqual(len(observed.answered), answered, report)
        service = SERVICE.url(host="localhost")
        if forwarded or status:
            # Every request the proxy saw was the query, addressed to the
            # service, or the body-less probe that reads the 407 of a proxy
            # that reset the connection with the query's body unread.
            self.assertIn(("POST", service), observed.requests, report)
            self.assertLessEqual(set(observed.requests), {("POST", service), ("HEAD", service)}, report)
            # A refusal counts only after the credentials were offered: the
            # challenge was answered with at least one more request.
            self.assertGreaterEqual(len(observed.requests), 2, report)
        else:
            self.assertEqual(observed.requests, [], report)

    def test_one_query_per_road(self):
        for row in ROWS:
            with self.subTest(row.name):
                host_dir = prepare(row.name, row.registry, row.script, row.dat)
                observed = Observed()
                result = run_host(host_dir, ["version"])
                self.check(result, observed.finish(), row.status, row.forwarded, row.fetches,
                           row.answered)
                print("%s: status %d; %s" % (row.name, result.returncode, observed))

    def test_a_discovered_proxy_carries_over_to_the_next_call(self):
        for name, use_proxy, evaluations in CARRY_OVER:
            with self.subTest(name):
                host_dir = prepare(name, {"UseProxy": use_proxy}, "proxy",
                                   (USER, PASSWORD, 0))
                observed = Observed()
                result = run_host(host_dir, ["version"], ["version"],
                                  env={"WINEDEBUG": "trace+winhttp"})
                # The script is fetched once either way (Wine keeps it).
                self.check(result, observed.finish(), 0, 2, 1, 2, queries=2)
                self.assertEqual(len(EVALUATION.findall(result.stderr)), evaluations)
                print("%s: status %d; %d evaluations; %s" % (
                    name, result.returncode, evaluations, observed))


class ConnectorTimeout(unittest.TestCase):
    def test_registry_timeout_reaches_the_component(self):
        for name, seconds, milliseconds in TIMEOUTS:
            with self.subTest(name):
                host_dir = prepare(name, dict(NO_MANUAL_PROXY, Timeout=seconds), None, None)
                trace = host_dir / "component-trace.txt"
                result = run_host(host_dir, ["version"],
                                  env={"ZVSOAP_TRACE": zvtest.windows_path(trace)})
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertTrue(trace.exists(), "the component wrote no ZVSOAP_TRACE file")
                text = trace.read_text(encoding="utf-8", errors="replace")
                self.assertEqual(TIMEOUT_PUT.findall(text), [str(milliseconds)], text)
                self.assertRegex(text, r"(?m)^call GetUpdateVersion Timeout=%d " % milliseconds)
                print("%s: %s" % (name, TIMEOUT_PUT.search(text).group(0).strip()))


if __name__ == "__main__":
    unittest.main(verbosity=2)
