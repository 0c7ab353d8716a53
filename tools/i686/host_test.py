#!/usr/bin/env python3
"""The host step of the i686 stage: the reference service on loopback with
the sample content, an install folder whose ZidoVoredu.WSDL points at it, a
folder without the WSDL, and zv_i686_host_tests under Wine's 32-bit loader
in the i686 prefix.

    host_test.py --build BUILD --prefix PREFIX

BUILD is the folder with the native and i686 trees; the i686 component must
already be registered in PREFIX. Exits with the test program's status. The
service is stopped by its pid when the run ends.
"""

import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--prefix", required=True, type=Path)
    parser.add_argument("--timeout", type=int, default=1800)
    args = parser.parse_args(argv)
    build = args.build.resolve()

    os.environ["ZV_SOURCE_DIR"] = str(ROOT)
    os.environ["ZV_NATIVE_BIN_DIR"] = str(build / "native")
    sys.path.insert(0, str(ROOT / "tests" / "e2e"))
    import zvtest  # noqa: E402  (needs the environment above)

    program = build / "i686" / "tests" / "i686" / "zv_i686_host_tests.exe"
    dll = Path(os.environ.get("ZV_I686_DLL") or build / "i686" / "module" / "ZVDLL.dll")
    for needed in (program, dll, zvtest.refservice_binary()):
        if not needed.exists():
            print("host step: %s is not built" % needed, file=sys.stderr)
            return 2

    with zvtest.temporary_dir("zv-i686-host-") as tmp:
        content = zvtest.sample_content(tmp / "content")
        bare = tmp / "bare"
        (bare / "TEMP").mkdir(parents=True)
        work = tmp / "work"
        work.mkdir()
        with zvtest.refservice(content, attachments="dime") as service:
            install = zvtest.install_dir(tmp, service.port, host="localhost")
            argv = [str(ROOT / "tools" / "i686" / "wine32-run.sh"), str(program),
                    "--gtest_brief=1",
                    "--dll=" + zvtest.windows_path(dll),
                    "--install=" + zvtest.windows_path(install),
                    "--bare=" + zvtest.windows_path(bare),
                    "--content=" + zvtest.windows_path(content),
                    "--work=" + zvtest.windows_path(work)]
            env = dict(os.environ, ZV_I686_PREFIX=str(args.prefix),
                       ZV_I686_TIMEOUT=str(args.timeout))
            # Output to a file, not a pipe: a wineserver started by this run
            # may hold the pipe open after the program has left.
            with tempfile.TemporaryFile() as out:
                status = subprocess.run(argv, cwd=work, env=env, stdin=subprocess.DEVNULL,
                                        stdout=out, stderr=subprocess.STDOUT).returncode
                out.seek(0)
                sys.stdout.write(out.read().decode("utf-8", "replace"))
            calls = [line for line in service.lines() if line.startswith(("call ", "fault "))]
        print("host step: the service answered %d requests" % len(calls))
        if status != 0:
            print("host step: the service's log:\n  " + "\n  ".join(calls))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
