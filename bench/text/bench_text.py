#!/usr/bin/env python3
"""Text-query round trip: ZVDLL_GetUpdateVersion against the platform's floor
for the same exchange.

    bench/text/bench_text.py [--quick] [--calls N] [--keep]

Three roads, each N calls (200 by default, 50 with --quick), against the
reference service on loopback, every call timed on its own:

  zvdll    ZVDLL_GetUpdateVersion, N calls in one host process under wine64
           (QueryPerformanceCounter around each export call);
  winhttp  the exact request the component sends (captured first from one
           real call, with a recording server), POSTed by bare WinHTTP code
           in the same Wine prefix: the floor. It opens session, connection
           and request for every call, because a client made for one call,
           as ZVDLL's is by design, has nothing to reuse (the reference
           service closes every connection anyway); shown beside it: the
           same code keeping one session, and with the four timeouts set
           that the component sets from its Timeout (Wine's WinHTTP then
           resolves the host name on a worker thread);
  curl     the same request sent by curl natively, one process per call,
           its own time_total (process start-up is not in it).

ZVDLL and the floor are measured twice: taking turns call by call in one
host process (the order swapped every round), and each in a process of its
own, one after the other. The goal, a median of at most 1.2 times the floor,
is judged on the first: on a busy machine only calls made side by side see
the same load. Prints median and p95 of each and the ratios to the floor. Then a profile of where a call's time
goes: the library's steps made one by one on the component, and pieces of the
component's work on their own (MSXML DOM load of the response, a thread-pool
round trip, a WinHTTP session).

Needs built trees: tools/build.sh native x86_64 (ZV_BUILD_DIR as there).
Uses the x86_64 tree's prefix: the component is registered there and the
settings key is written and removed again, so do not run it while tests of the
same tree run.
"""

import argparse
import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import textcommon  # noqa: E402
from textcommon import benchlib, zvtest  # noqa: E402

GOAL = 1.2


def capture_request(work, install, service):
    """The request the component sends for one GetUpdateVersion, recorded by a
    server that answers with the reference service's own response. Returns
    (envelope bytes, SOAPAction value, Content-Type, response envelope)."""
    answer = zvtest.call(service.url(), textcommon.OPERATION)
    if answer.fault() is not None:
        raise RuntimeError("the reference service answered a fault: %r" % (answer.fault(),))
    raw = work / "response.http"
    raw.write_bytes(answer.http.raw())
    with zvtest.faultserver("--response", raw) as recorder:
        textcommon.write_wsdl(install, recorder.port)
        textcommon.run(["zvdll", "1", "0"], cwd=work)
        requests = json.loads(recorder.get("/__requests").body)
    if len(requests) != 1:
        raise RuntimeError("expected one recorded request, got %d" % len(requests))
    request = requests[0]
    headers = {name.lower(): value for name, value in request["headers"]}
    action = headers.get("soapaction", "").strip('"')
    return (request["body"].encode("latin-1"), action, headers.get("content-type", ""),
            answer.envelope)


def curl_times(url, envelope_file, action, content_type, calls):
    """curl's time_total of each of `calls` runs, in microseconds."""
    argv = ["curl", "-sS", "--noproxy", "*", "-o", "/dev/null", "-w", "%{http_code} %{time_total}",
            "-H", "Content-Type: " + content_type, "-H", 'SOAPAction: "%s"' % action,
            "--data-binary", "@" + str(envelope_file), url]
    times = []
    for i in range(calls + 1):
        done = subprocess.run(argv, capture_output=True, text=True, timeout=60)
        status, _, seconds = done.stdout.partition(" ")
        if done.returncode != 0 or status != "200":
            raise RuntimeError("curl: exit %d, status %s: %s" % (done.returncode, status, done.stderr))
        if i:  # the first run warms up, as on the other roads
            times.append(float(seconds) * 1e6)
    return times


def print_profile(steps, probes, zvdll_median, floor_median):
    print("profile, medians (us) of the library's steps made one by one on the component:")
    total = 0.0
    for name, values in steps.times.items():
        value = benchlib.median(values)
        total += value
        print("  %-10s %9.1f" % (name, value))
    print("  %-10s %9.1f   (ZVDLL_GetUpdateVersion %.1f; WinHTTP floor %.1f)"
          % ("sum", total, zvdll_median, floor_median))
    invoke = benchlib.median(steps.times["invoke"])
    print("  Invoke beyond the floor: %.1f us; steps other than Invoke: %.1f us"
          % (invoke - floor_median, total - invoke))
    print("pieces of the component's work on their own, medians (us):")
    labels = {"dom-create": "DOMDocument60 made and let go",
              "dom-load": "DOMDocument60 made and loaded with the response",
              "dom-held": "the same from a class object held for the process (the component's way)",
              "pool": "thread-pool round trip with an event (the hand-off that keeps the deadline)",
              "session": "WinHttpOpen + WinHttpCloseHandle"}
    for name, values in probes.times.items():
        print("  %-10s %9.1f   %s" % (name, benchlib.median(values), labels.get(name, "")))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="50 calls per road")
    parser.add_argument("--calls", type=int, help="calls per road (default 200)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args(argv)
    calls = args.calls or (50 if args.quick else 200)

    why = textcommon.missing()
    if why:
        print(why)
        return 2

    work = Path(tempfile.mkdtemp(prefix="zv-bench-text-"))
    try:
        content = zvtest.sample_content(work / "content")
        install = work / "install"
        with zvtest.refservice(content, "dime", extra_args=["--quiet"]) as service:
            textcommon.write_wsdl(install, service.port)
            textcommon.prepare_prefix(install)
            envelope, action, content_type, response = capture_request(work, install, service)
            url = textcommon.write_wsdl(install, service.port)
            envelope_file = work / "request.xml"
            envelope_file.write_bytes(envelope)
            response_file = work / "response.xml"
            response_file.write_bytes(response)
            print("request: %d bytes, SOAPAction \"%s\", Content-Type \"%s\"; response envelope %d bytes"
                  % (len(envelope), action, content_type, len(response)))

            env_win = zvtest.windows_path(envelope_file)
            floor_args = [url, env_win, action, calls]
            pair = textcommon.run(["pair", *floor_args], cwd=work)
            zvdll = textcommon.run(["zvdll", calls, 1], cwd=work)
            floor = textcommon.run(["winhttp", *floor_args, "fresh"], cwd=work)
            reuse = textcommon.run(["winhttp", *floor_args, "reuse"], cwd=work)
            timed = textcommon.run(["winhttp", *floor_args, "timeouts"], cwd=work)
            curl = curl_times(url, envelope_file, action, content_type, calls)
            steps = textcommon.run(["steps", zvtest.windows_path(install / "ZidoVoredu.WSDL"), calls],
                                   cwd=work)
            probes = textcommon.run(["probes", zvtest.windows_path(response_file), calls], cwd=work)
        print("result text: %r" % zvdll.result)

        turns_floor = pair.times["pair-winhttp"]
        alone_floor = floor.times["winhttp"]
        print("%d calls per road                          %9s %12s %9s %9s" % (
            calls, "median", "p95", "x floor", "p95 x"))
        for title, times, against in [
                ("taking turns in one host process:", None, None),
                ("  ZVDLL_GetUpdateVersion", pair.times["pair-zvdll"], turns_floor),
                ("  WinHTTP, session per call (floor)", turns_floor, turns_floor),
                ("each road in a process of its own:", None, None),
                ("  ZVDLL_GetUpdateVersion", zvdll.times["zvdll"], alone_floor),
                ("  WinHTTP, session per call (floor)", alone_floor, alone_floor),
                ("  WinHTTP, one session", reuse.times["winhttp-reuse"], alone_floor),
                ("  WinHTTP, session per call, timeouts set", timed.times["winhttp-timeouts"],
                 alone_floor),
                ("  curl natively (time_total)", curl, alone_floor)]:
            if times is None:
                print(title)
                continue
            print("%-42s %9.2f ms %9.2f ms %8.2fx %8.2fx" % (
                title, benchlib.median(times) / 1000, benchlib.p95(times) / 1000,
                benchlib.median(times) / benchlib.median(against),
                benchlib.p95(times) / benchlib.p95(against)))
        print_profile(steps, probes, benchlib.median(zvdll.times["zvdll"]), benchlib.median(alone_floor))

        def ratio_row(name, times, against, goal, statistic=benchlib.median):
            measured, base = statistic(times), statistic(against)
            ratio = measured / base
            benchlib.row(name, benchlib.ms(measured), benchlib.ms(base), "%.2fx" % ratio,
                         "<=%.2fx" % goal if goal else "-", ratio <= goal if goal else None)

        ratio_row("text query median, ZVDLL vs WinHTTP in turns", pair.times["pair-zvdll"], turns_floor,
                  GOAL)
        ratio_row("text query p95, ZVDLL vs WinHTTP in turns", pair.times["pair-zvdll"], turns_floor, None,
                  benchlib.p95)
        ratio_row("text query median, ZVDLL vs WinHTTP apart", zvdll.times["zvdll"], alone_floor, None)
        ratio_row("text query median, curl vs WinHTTP apart", curl, alone_floor, None)
        return 0
    finally:
        textcommon.restore_prefix()
        if args.keep:
            print("work folder kept: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
