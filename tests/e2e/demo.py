"""The demo's run (tools/demo.sh): the reference service on loopback with
the sample content, an install folder and the component registered in the
x86_64 tree's Wine prefix, then zvhost through the nine exports, each result
shown and checked against what the service sent, and a summary.

    demo.py dime|mime|mtom DEMO_DIR

The build locations come from the environment as for the tests (zvtest).
DEMO_DIR is made anew and keeps the demo's files. Exit status 0 when all
nine calls returned 0 with the served text or bytes."""

import shutil
import sys
from pathlib import Path

import zvtest

ZVHOST = zvtest.WIN_BIN_DIR / "tools" / "zvhost" / "zvhost.exe"


def calls(downloads):
    """(export, zvhost arguments, what the service sent: a content file, and
    for the downloads where zvhost's saved copy lies)."""
    d = zvtest.windows_path(downloads)
    return [
        ("ZVDLL_GetUpdateVersion", ["version"], "version.txt", None),
        ("ZVDLL_GetUpdateVersion2", ["version2", "1"], "version2-1.txt", None),
        ("ZVDLL_GetConfigXML", ["config", "0", "proxy"], "config-0-proxy.xml", None),
        ("ZVDLL_GetInstallFile", ["install-file", d + "\\"], "install-5.zip",
         downloads / "ZVClientUpdate.zip"),
        ("ZVDLL_GetInstallFile2", ["install-file2", "1", d + "\\install2\\"], "install-1.zip",
         downloads / "install2" / "ZVClientUpdate.zip"),
        ("ZVDLL_GetInstallFile3", ["install-file3", "1", "tools"], "packages/tools.zip",
         "TEMP/tools.zip"),
        ("ZVDLL_GetInstallFile4", ["install-file4", "1", "tools", "0", "0",
                                   d + "\\tools-bytes.zip"],
         "packages/tools.zip", downloads / "tools-bytes.zip"),
        ("ZVDLL_GetZVTLoaderFile", ["loader", "1", d + "\\loader"], "loader-1.zip",
         downloads / "loader" / "ZVTLoader.zip"),
        ("ZVDLL_GetZVTLoaderFileEx", ["loader-ex", "3", "7", d + "\\loader-ex"], "loader-3-7.zip",
         downloads / "loader-ex" / "ZVTLoader.zip"),
    ]


def one_line(text, width=52):
    shown = text.replace("\r", "\\r").replace("\n", "\\n")
    return '"%s"' % (shown if len(shown) <= width else shown[:width - 3] + "...")


def prepare(service, demo):
    """The install folder, the component and the settings key; returns the
    install folder."""
    install = zvtest.install_dir(demo, service.port)
    print("install folder:    %s (ZidoVoredu.WSDL, TEMP\\)" % zvtest.windows_path(install))
    zvtest.register_component()
    print("component:         %s registered" % zvtest.windows_path(zvtest.component_dll()))
    zvtest.reg_apply([
        (zvtest.HKLM, zvtest.ZELVANT, None),
        (zvtest.HKLM, zvtest.MORVALENT, None),
        (zvtest.HKLM, zvtest.MORVALENT, {"SYSPATH": zvtest.windows_path(install)}),
    ])
    print("registry:          HKLM\\%s\\SYSPATH = %s" % (zvtest.MORVALENT,
                                                        zvtest.windows_path(install)))
    return install


def run_call(export, args, expected, saved, demo, install):
    """Runs zvhost for one export and shows what it printed; returns the
    summary text and whether the call gave what the service sent."""
    print("\n$ zvhost %s" % " ".join(args))
    result = zvtest.run_windows(ZVHOST, args, cwd=demo, timeout=900)
    sys.stdout.write(result.stdout)
    sys.stdout.write(result.stderr)
    if result.returncode != 0:
        return "-1", False
    if saved is None:
        # zvhost writes the text and a line end through the C run-time's
        # text mode, which turns every "\n" into "\r\n".
        text = result.stdout.replace("\r\n", "\n")
        text = text[:-1] if text.endswith("\n") else text
        same = text.encode("utf-8") == expected
        return "0  %s, %s" % (one_line(text),
                              "the served text" if same else "NOT the served text"), True
    path = install / saved if isinstance(saved, str) else saved
    got = path.read_bytes() if path.exists() else None
    same = got == expected
    where = "bytes in the VARIANT" if export.endswith("4") else zvtest.windows_path(path)
    return "0  %s, %d bytes, %s" % (where, len(got or b""),
                                    "byte-exact" if same else "NOT the served bytes"), same


def main(argv):
    if len(argv) != 2 or argv[0] not in ("dime", "mime", "mtom"):
        print("usage: demo.py dime|mime|mtom DEMO_DIR", file=sys.stderr)
        return 2
    attachments, demo = argv[0], Path(argv[1])
    if demo.exists():
        shutil.rmtree(demo)
    demo.mkdir(parents=True)
    content = zvtest.sample_content(demo / "content")
    downloads = demo / "downloads"
    downloads.mkdir()
    for folder in ("install2", "loader", "loader-ex"):
        (downloads / folder).mkdir()

    rows = []
    with zvtest.refservice(content, attachments) as service:
        print("reference service: pid %d, %s, attachments %s, content %s"
              % (service.pid, service.url(host="localhost"), attachments, content))
        install = prepare(service, demo)
        for export, args, served, saved in calls(downloads):
            expected = (content / served).read_bytes()
            summary, ok = run_call(export, args, expected, saved, demo, install)
            rows.append((export, summary, ok))
    print("\nreference service stopped")

    print("\n=== summary: export -> result (0 success, -1 failure)")
    width = max(len(r[0]) for r in rows)
    for export, summary, _ in rows:
        print("%-*s -> %s" % (width, export, summary))
    return 0 if all(ok for _, _, ok in rows) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
