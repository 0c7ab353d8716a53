#!/usr/bin/env python3
"""Download benchmarks: ZVDLL.dll and the SOAP client component under wine64
against the reference service on loopback, with a bare WinHTTP program as
the floor, in the same Wine prefix and against the same server.

    bench/download/bench_download.py [--mib N] [--bytes-mib M] [--quick]
        [--rounds R] [--attachments dime mime mtom] [--keep]

1. Large download, per attachment encoding (DIME and MIME by default): one
   package of N MiB (1024 by default), generated here and never committed,
   through ZVDLL_GetInstallFile2 into a folder. The floor,
   zv-bench-winhttp-floor.exe (bench/download/winhttp_floor.cpp), POSTs the
   same SOAP request (GetInstallFile2, kind 9) to the same service and
   streams the response body to a file with 64 KiB reads, the size the
   component reads with: the network transfer and one write of the bytes to
   disk, which any client has to do. What ZVDLL adds (WSDL, COM, the DIME or
   MIME parser, the component's received file, which becomes the target by a
   rename) is what the ratio shows. Floor and ZVDLL take turns, five rounds
   by default (--rounds), and the floor once more at the end; each side
   counts with its median run (the fastest is printed too). The served file
   is in the page cache for all of them. In the first encoding the rounds
   alternate between a fresh target and one that already exists, hidden and
   with its own permissions (mode 0777 under Wine), which must keep both;
   the existing-target runs have a row of their own.
   Goals: ZVDLL's throughput at least 0.95 times the floor's; the host's peak
   working set grows by at most 64 MiB (the peak after a small download of
   the same kind, subtracted from the peak after the large one;
   GetProcessMemoryInfo inside the host process; the largest of the runs).

2. Rename against copy: the same download of a package of S MiB (256 by
   default, --save-mib) into a folder beside the component's TEMP (the
   received file is renamed into place) and into one on another volume
   (drive Y:, a tmpfs folder: its bytes are copied), five runs each in
   turns; the medians and their difference, the cost of the copy. No goal.

3. Byte-array download: ZVDLL_GetInstallFile4 of a package of M MiB (64 by
   default), an inline base64 result that becomes a VT_ARRAY|VT_UI1 in the
   host. Goal: the host's peak working-set growth (as above, after a small
   GetInstallFile4) at most 3 times the payload. Measured in the first
   encoding given.

Prints human-readable lines and, for each goal, a line
ROW<TAB>benchmark<TAB>measured<TAB>floor<TAB>ratio<TAB>goal<TAB>verdict for
bench/run.py. It also prints the peak resident size the kernel reports for
the Wine process (VmHWM) as a cross-check, the largest size the component's
temporary folder reached, and whether the saved file equals the served one.
Exit status: 0 when it measured, whatever the verdicts; 1 when a download
did not bring the served bytes; 2 when trees are missing.

--quick: 64 MiB and 8 MiB packages, for a smoke run (the figures are not the
goals' sizes). Needs built trees: tools/build.sh native x86_64 (ZV_BUILD_DIR
as there). Disk: about four times N MiB in the work folder (ZV_BENCH_DIR, or
the system's temporary folder).
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import benchlib  # noqa: E402  (sets the build locations up)
import dltest  # noqa: E402
import zvtest  # noqa: E402

MIB = 1 << 20
GOAL_GROWTH = 64 * MIB
GOAL_THROUGHPUT_RATIO = 0.95
GOAL_BYTES_FACTOR = 3.0
FLOOR = zvtest.WIN_BIN_DIR / "bench" / "download" / "zv-bench-winhttp-floor.exe"
SERVICE_PATH = "/ZidoVoredu"


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        for block in iter(lambda: source.read(8 * MIB), b""):
            digest.update(block)
    return digest.hexdigest()


def vm_hwm(pid):
    """The kernel's peak resident size of a process, in bytes, or None."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        return None
    return None


class RunFailed(Exception):
    def __init__(self, message, started):
        super().__init__(message)
        self.started = started  # it printed at least one result line


def run_watched(program, args, cwd, expected_lines, temp=None):
    """Runs a Windows program under wine64, sampling the Wine process's VmHWM
    (and the size of the folder temp) while it runs. Returns (result lines,
    highest VmHWM seen, largest temp folder seen)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen([str(zvtest.WINE_RUN), str(program), *[str(a) for a in args]],
                                   cwd=cwd, env=zvtest.wine_env(), stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=err)
        highest = [0, 0]

        def sample():
            while process.poll() is None:
                value = vm_hwm(process.pid)
                if value:
                    highest[0] = max(highest[0], value)
                if temp is not None:
                    held = 0
                    for entry in os.scandir(temp):
                        try:
                            held += entry.stat().st_size
                        except OSError:
                            pass  # removed meanwhile
                    highest[1] = max(highest[1], held)
                time.sleep(0.05)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        process.wait()
        sampler.join()
        out.seek(0)
        err.seek(0)
        stdout = out.read().decode("utf-8", "replace")
        stderr = err.read().decode("utf-8", "replace")
    lines = [dltest.Line(t) for t in stdout.splitlines() if re.match(r"^[\w-]+ rc=", t)]
    if process.returncode != 0 or len(lines) != expected_lines:
        raise RunFailed("%s exited with %d after %d of %d lines\n%s\n%s" % (
            Path(program).name, process.returncode, len(lines), expected_lines, stdout, stderr),
            started=bool(lines))
    return lines, highest[0], highest[1]


def run_retrying(label, program, args, cwd, expected_lines, temp=None):
    """run_watched, once more when Wine ran nothing at all (seen once, with
    no output)."""
    try:
        return run_watched(program, args, cwd, expected_lines, temp)
    except RunFailed as failure:
        if failure.started:
            sys.exit(str(failure))
        print("%s: %s printed nothing (%s); once more"
              % (label, Path(program).name, str(failure).splitlines()[0]))
        try:
            return run_watched(program, args, cwd, expected_lines, temp)
        except RunFailed as again:
            sys.exit(str(again))


def probe_args(calls, temp):
    args = ["--memory", "--temp", zvtest.windows_path(temp)]
    for i, call in enumerate(calls):
        args += (["+"] if i else []) + [str(a) for a in call]
    return args


def mib(n):
    return "%.1f MiB" % (n / MIB)


def rate(size, seconds):
    return size / MIB / seconds if seconds > 0 else 0.0


def seconds_of(line):
    return float(line.fields["ms"]) / 1000


OLD_PACKAGE = b"the package that was there before " * 1000


# The existing target's permissions: Wine shows a file's mode as its DACL
# and sets a DACL by adding the bits it allows, so the permissions it can
# carry over are those at least as wide as a new file's (a 0600 file's DACL
# set on a new file leaves that file's own mode).
EXISTING_MODE = 0o777


def prepare_existing(saved, work):
    """An existing target at saved: hidden, mode EXISTING_MODE."""
    saved.write_bytes(OLD_PACKAGE)
    os.chmod(saved, EXISTING_MODE)
    zvtest.run_windows("attrib", ["+h", zvtest.windows_path(saved)], cwd=work, check=True)


def hidden(saved, work):
    listing = zvtest.run_windows("attrib", [zvtest.windows_path(saved)], cwd=work, check=True).stdout
    return "H" in listing.split(zvtest.windows_path(saved)[:2])[0]


def large_download(mode, content, work, size, served_hash, rounds, existing):
    """Rounds of floor then ZVDLL (then, with existing, ZVDLL over an
    existing target), and the floor once more, for one encoding; each side
    counts with its median run. Returns whether every run fetched the bytes
    (the verdicts are on the ROW lines)."""
    with zvtest.refservice(content, mode, extra_args=["--quiet"]) as service:
        install = zvtest.install_dir(work, service.port)
        dltest.prepare_prefix(install)

        # The floor: the same request, its response body to a file.
        request = work / "request.xml"
        request.write_bytes(zvtest.soap_request("GetInstallFile2", [("kind", 9)]))
        body = work / "floor-body.bin"

        def run_floor():
            (line,), line_hwm, _ = run_retrying(
                mode, FLOOR, ["127.0.0.1", service.port, SERVICE_PATH,
                              zvtest.SERVICE_NS + "GetInstallFile2", zvtest.windows_path(request),
                              zvtest.windows_path(body)], work, 1)
            if body.exists():
                body.unlink()
            return line, line_hwm

        # ZVDLL: a small download, then the large one, in one host process.
        target = dltest.fresh_dir(work / "target")
        temp = dltest.fresh_dir(work / "component-temp")
        t = zvtest.windows_path(target, trailing_backslash=True)
        (target / "small").mkdir()
        calls = [["file2", 1, t + "small\\"], ["file2", 9, t]]
        saved = target / dltest.INSTALL_NAME

        def run_zvdll(over_existing=False):
            if over_existing:
                prepare_existing(saved, work)
            (small_line, large_line), line_hwm, line_temp = run_retrying(
                mode, dltest.PROBE, probe_args(calls, temp), work, 2, temp)
            exact = large_line.rc == 0 and saved.exists() and sha256(saved) == served_hash
            if over_existing and exact:
                mode_kept = (os.stat(saved).st_mode & 0o777) == EXISTING_MODE
                hidden_kept = hidden(saved, work)
                exact = mode_kept and hidden_kept
                if not exact:
                    print("%s over an existing target: mode %s, hidden %s" % (
                        mode, "kept" if mode_kept else oct(os.stat(saved).st_mode & 0o777),
                        "kept" if hidden_kept else "lost"))
            elif not exact:
                print("%s: %s; saved file %s" % (mode, large_line.text,
                                                 "there" if saved.exists() else "missing"))
            if saved.exists():
                saved.unlink()
            return small_line, large_line, line_hwm, line_temp, exact

        floors = []
        zvdlls = []
        overs = []
        for _ in range(rounds):
            floors.append(run_floor())
            zvdlls.append(run_zvdll())
            if existing:
                overs.append(run_zvdll(over_existing=True))
        floors.append(run_floor())

    floor_ok = all(line.rc == 0 and line.fields.get("status") == "200"
                   and int(line.fields.get("bytes", 0)) >= size for line, _ in floors)
    floor_seconds = benchlib.median([seconds_of(line) for line, _ in floors])
    floor = floors[0][0]
    floor_bytes = int(floor.fields.get("bytes", 0))
    floor_hwm = max(h for _, h in floors)
    floor_growth = max(int(line.fields["peak_after"]) - int(line.fields["peak_before"])
                       for line, _ in floors)
    floor_rate = rate(size, floor_seconds)
    print("%s floor:  %8.2f s %8.1f MiB/s  (median of runs: %s) body %d bytes, HTTP %s, "
          "rc=%d; peak working set grew %s; VmHWM %s" % (
              mode, floor_seconds, floor_rate,
              ", ".join("%.2f s" % seconds_of(line) for line, _ in floors),
              floor_bytes, floor.fields.get("status"), floor.rc, mib(floor_growth),
              mib(floor_hwm)))
    if not floor_ok:
        print("%s floor FAILED: %s" % (mode, " / ".join(line.text for line, _ in floors)))
    size_mib = size // MIB
    label = "GetInstallFile2 %d MiB %s" % (size_mib, mode.upper())
    ok = floor_ok
    for runs, what, row_label in ((zvdlls, "ZVDLL", label + " throughput, ZVDLL vs WinHTTP"),
                                  (overs, "ZVDLL over an existing target",
                                   label + " over an existing target (ACL, attributes kept)")):
        if not runs:
            continue
        same = all(run[4] for run in runs)
        seconds = benchlib.median([seconds_of(r[1]) for r in runs])
        small = runs[0][0]
        large = runs[0][1]
        # The largest growth of any run, not that of a typical one.
        growth = max(int(r[1].fields["peak_after"]) - int(r[0].fields["peak_after"]) for r in runs)
        hwm = max(r[2] for r in runs)
        temp_peak = max(r[3] for r in runs)
        zv_rate = rate(size, seconds)
        ratio = zv_rate / floor_rate if floor_rate else 0.0
        print("%s %s:  %8.2f s %8.1f MiB/s  (%.2f x the floor; median of runs: %s, fastest %.2f s); "
              "peak working set %s after the small download, %s after the large one, grew %s (the "
              "most of any run); VmHWM %s; component temp folder peak %s; saved file %s" % (
                  mode, what, seconds, zv_rate, ratio,
                  ", ".join("%.2f s" % seconds_of(r[1]) for r in runs),
                  min(seconds_of(r[1]) for r in runs),
                  mib(int(small.fields["peak_after"])),
                  mib(int(large.fields["peak_after"])), mib(growth), mib(hwm), mib(temp_peak),
                  ("byte-exact every time" if same else "NOT the served bytes (or not kept) in some run")
                  + (", mode %o and hidden kept" % EXISTING_MODE if runs is overs and same else "")))
        benchlib.row(row_label, "%.1f MiB/s" % zv_rate, "%.1f MiB/s" % floor_rate, "%.2fx" % ratio,
                     ">=%.2fx" % GOAL_THROUGHPUT_RATIO, same and floor_ok and ratio >= GOAL_THROUGHPUT_RATIO)
        if runs is zvdlls:
            benchlib.row(label + " peak working-set growth (floor: WinHTTP's)", mib(growth),
                         mib(floor_growth), "-", "<=64 MiB", same and growth <= GOAL_GROWTH)
        ok &= same
    return ok


def save_cost(mode, content, work, size, served_hash, runs):
    """The same download into a folder beside the component's TEMP (rename)
    and into one on another volume (copy), in turns. Returns whether every
    run brought the bytes."""
    with zvtest.refservice(content, mode, extra_args=["--quiet"]) as service, \
            zvtest.other_volume_dir("zv-bench-") as (other_windows, other):
        install = zvtest.install_dir(work, service.port)
        dltest.prepare_prefix(install)
        temp = dltest.fresh_dir(work / "component-temp")
        here = dltest.fresh_dir(work / "target")
        places = {"rename": (here, zvtest.windows_path(here, trailing_backslash=True)),
                  "copy": (other, other_windows + "\\")}
        times = {"rename": [], "copy": []}
        same = True
        for _ in range(runs):
            for how, (folder, windows) in places.items():
                (line,), _, _ = run_retrying(mode, dltest.PROBE, probe_args([["file2", 9, windows]], temp),
                                             work, 1)
                saved = folder / dltest.INSTALL_NAME
                same &= line.rc == 0 and saved.exists() and sha256(saved) == served_hash
                if saved.exists():
                    saved.unlink()
                times[how].append(seconds_of(line))
    rename_s, copy_s = benchlib.median(times["rename"]), benchlib.median(times["copy"])
    print("%s save of %d bytes: rename %.2f s (runs %s), copy to another volume %.2f s (runs %s); "
          "the copy costs %.2f s, %.1f MiB/s of copying; bytes %s" % (
              mode, size, rename_s, ", ".join("%.2f" % t for t in times["rename"]), copy_s,
              ", ".join("%.2f" % t for t in times["copy"]), copy_s - rename_s,
              rate(size, copy_s - rename_s) if copy_s > rename_s else 0.0,
              "exact every time" if same else "NOT the served bytes in some run"))
    benchlib.row("GetInstallFile2 %d MiB %s, received file renamed vs copied to another volume"
                 % (size // MIB, mode.upper()), "%.2f s" % rename_s, "%.2f s" % copy_s,
                 "%.2fx" % (rename_s / copy_s if copy_s else 0.0), "-", None)
    return same


def bytes_download(mode, content, work, payload):
    """GetInstallFile4 of the large package after a small one. Returns
    whether the bytes arrived exact (the verdict is on the ROW line)."""
    with zvtest.refservice(content, mode, extra_args=["--quiet"]) as service:
        install = zvtest.install_dir(work, service.port)
        dltest.prepare_prefix(install)
        temp = dltest.fresh_dir(work / "component-temp")
        out = dltest.fresh_dir(work / "out")
        o = zvtest.windows_path(out, trailing_backslash=True)
        calls = [["file4", 1, "tools", 0, 0, o + "small.bin"],
                 ["file4", 1, "large", 0, 0, o + "large.bin"]]
        (small, large), hwm, _ = run_retrying(mode, dltest.PROBE, probe_args(calls, temp), work, 2)
    served = content / "packages" / "large.zip"
    got = out / "large.bin"
    same = (large.rc == 0 and large.vt == 0x2011 and got.exists()
            and sha256(got) == sha256(served))
    seconds = float(large.fields["ms"]) / 1000
    growth = int(large.fields["peak_after"]) - int(small.fields["peak_after"])
    factor = growth / payload
    print("%s bytes:  GetInstallFile4 of %d bytes in %.2f s (%.1f MiB/s); peak working set %s "
          "after the small call, %s after the large one, grew %s = %.2f x the payload; VmHWM %s; "
          "bytes %s" % (mode, payload, seconds, rate(payload, seconds),
                        mib(int(small.fields["peak_after"])), mib(int(large.fields["peak_after"])),
                        mib(growth), factor, mib(hwm),
                        "exact, VT_ARRAY|VT_UI1" if same else "NOT the served bytes: " + large.text))
    benchlib.row("GetInstallFile4 %d MiB %s peak working-set growth vs payload"
                 % (payload // MIB, mode.upper()), mib(growth), mib(payload), "%.2fx" % factor,
                 "<=%.2fx" % GOAL_BYTES_FACTOR, same and factor <= GOAL_BYTES_FACTOR)
    return same


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mib", type=int, default=None,
                        help="size of the large package (default 1024)")
    parser.add_argument("--bytes-mib", type=int, default=None,
                        help="size of the GetInstallFile4 package (default 64; 0 skips it)")
    parser.add_argument("--save-mib", type=int, default=None,
                        help="size of the rename-against-copy package (default 256; 0 skips it)")
    parser.add_argument("--quick", action="store_true", help="small sizes, for a smoke run")
    parser.add_argument("--rounds", type=int, default=None,
                        help="turns of floor and ZVDLL per encoding (default 5, --quick 1)")
    parser.add_argument("--attachments", nargs="+", default=["dime", "mime"],
                        choices=["dime", "mime", "mtom"])
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args, ignored = parser.parse_known_args(argv)  # bench/run.py passes every script's options
    if ignored:
        print("bench_download: not mine, ignored: %s" % " ".join(ignored))
    large_mib = args.mib if args.mib is not None else (64 if args.quick else 1024)
    bytes_mib = args.bytes_mib if args.bytes_mib is not None else (8 if args.quick else 64)
    save_mib = args.save_mib if args.save_mib is not None else (16 if args.quick else 256)
    rounds = max(1, args.rounds if args.rounds is not None else (1 if args.quick else 5))

    missing = benchlib.missing_trees([zvtest.refservice_binary(), dltest.PROBE, FLOOR,
                                      zvtest.component_dll()])
    if missing:
        print(missing)
        return 2

    work = Path(tempfile.mkdtemp(prefix="zv-bench-dl-", dir=os.environ.get("ZV_BENCH_DIR")))
    ok = True
    try:
        started = time.monotonic()
        if large_mib > 0:
            content = zvtest.sample_content(work / "content", large_mib=large_mib)
            served = content / "install-9.zip"
            size = served.stat().st_size
            served_hash = sha256(served)
            print("large package: %d bytes (%d MiB payload), generated in %.1f s"
                  % (size, large_mib, time.monotonic() - started))
            for mode in args.attachments:
                ok &= large_download(mode, content, work / mode, size, served_hash, rounds,
                                     existing=mode == args.attachments[0])
            shutil.rmtree(work / "content", ignore_errors=True)
        if save_mib > 0:
            content = zvtest.sample_content(work / "save-content", large_mib=save_mib)
            served = content / "install-9.zip"
            ok &= save_cost(args.attachments[0], content, work / "save", served.stat().st_size, sha256(served),
                            rounds)
            shutil.rmtree(work / "save-content", ignore_errors=True)
        if bytes_mib > 0:
            content = zvtest.sample_content(work / "bytes-content", large_mib=bytes_mib)
            payload = (content / "packages" / "large.zip").stat().st_size
            ok &= bytes_download(args.attachments[0], content, work / "bytes", payload)
        print("total wall time: %.1f s" % (time.monotonic() - started))
        return 0 if ok else 1
    finally:
        dltest.restore_prefix()
        if args.keep:
            print("work folder kept: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
