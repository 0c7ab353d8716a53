"""What the download tests share: a prepared prefix (component registered,
settings key with SYSPATH naming an install folder), the probe program and
the parsing of its result lines, and snapshots of folders to show that a
failed download left nothing behind."""

import os
import re
import shutil
from pathlib import Path

import zvtest

PROBE = Path(os.environ.get("ZV_DOWNLOAD_PROBE") or
             zvtest.WIN_BIN_DIR / "tests" / "e2e" / "downloads" / "zv_download_probe.exe")

# The folder the component keeps received attachments in until they are
# saved: the TEMP of the host process, which run_probe points here (a
# folder of the test's own, below its work folder).
COMPONENT_TEMP = "component-temp"

INSTALL_NAME = "ZVClientUpdate.zip"
LOADER_NAME = "ZVTLoader.zip"


def prepare_prefix(install, timeout=None):
    """Registers the component and gives the settings key exactly SYSPATH
    (and Timeout when given): no proxy values, no Zelvant key, no IE
    settings left from another test."""
    zvtest.register_component()
    values = {"SYSPATH": zvtest.windows_path(install)}
    if timeout is not None:
        values["Timeout"] = timeout
    zvtest.reg_apply([
        (zvtest.HKLM, zvtest.ZELVANT, None),
        (zvtest.HKLM, zvtest.MORVALENT, None),
        (zvtest.HKLM, zvtest.MORVALENT, values),
        (zvtest.HKCU, zvtest.IE_CONNECTIONS, {"DefaultConnectionSettings": zvtest.DELETE}),
    ])


def restore_prefix():
    zvtest.reg_apply([(zvtest.HKLM, zvtest.MORVALENT, None)])


def begin_module():
    """A test module's set-up: makes its temporary folder (removed after
    the module's tear-down) and returns it."""
    return zvtest.module_dir()


def end_module():
    """A test module's tear-down: removes the settings key its downloads
    used."""
    restore_prefix()


class Line:
    """One result line of the probe: the call and its name=value fields."""

    FIELD = re.compile(r'(\w+)=("(?:[^"\\]|\\.)*"|\S+)')

    def __init__(self, text):
        self.text = text
        self.call = text.split(" ", 1)[0]
        self.fields = {m.group(1): m.group(2) for m in self.FIELD.finditer(text)}

    @property
    def rc(self):
        return int(self.fields["rc"])

    @property
    def vt(self):
        return int(self.fields["vt"], 16) if "vt" in self.fields else None

    def __repr__(self):
        return "<%s>" % self.text


def run_probe(calls, work, cwd=None, memory=False, timeout=900, env=None):
    """Runs the probe once with calls (lists of arguments), joined by "+",
    in one process. The process's TEMP and TMP are work/COMPONENT_TEMP (set by
    the probe itself: Wine gives a process started from Linux the TEMP of
    the prefix's registry, whatever the environment says).

    After every call the probe lists that folder from inside the process,
    while it still runs: a received attachment that was not let go keeps its
    delete-on-close file there. Each returned Line (one per call) has
    .temp_entries, the names found. Fails if the probe did not print every
    line."""
    temp = Path(work) / COMPONENT_TEMP
    temp.mkdir(parents=True, exist_ok=True)
    temp_text = zvtest.windows_path(temp)
    args = ["--temp", temp_text] + (["--memory"] if memory else [])
    for i, call in enumerate(calls):
        if i:
            args.append("+")
        args += [str(a) for a in call] + ["+", "ls", temp_text]
    result = zvtest.run_windows(PROBE, args, cwd=cwd or work, timeout=timeout, env=env)
    printed = [Line(t) for t in result.stdout.splitlines() if re.match(r"^[\w-]+ rc=", t)]
    if result.returncode != 0 or len(printed) != 2 * len(calls):
        raise AssertionError("probe exited with %d after %d of %d lines\nstdout:\n%s\nstderr:\n%s"
                             % (result.returncode, len(printed), 2 * len(calls), result.stdout,
                                result.stderr))
    lines = printed[0::2]
    for line, listing in zip(lines, printed[1::2]):
        if listing.call != "ls" or listing.rc != 0:
            raise AssertionError("cannot list %s: %r" % (temp, listing))
        names = listing.fields["names"][1:-1]
        line.temp_entries = names.split("|") if names else []
    return lines


def temp_left(lines):
    """The calls after which the component's temporary folder was not empty,
    with what was in it: [] when every call let go of its files."""
    return [(line.text, line.temp_entries) for line in lines if line.temp_entries]


def snapshot(folder):
    """Every file below folder with its bytes: {relative path: bytes}.
    Folders appear with the value None, so that a folder created by a
    failed call shows too."""
    folder = Path(folder)
    state = {}
    if not folder.exists():
        return state
    for path in sorted(folder.rglob("*")):
        relative = path.relative_to(folder).as_posix()
        state[relative] = None if path.is_dir() else path.read_bytes()
    return state


def fresh_dir(path):
    path = Path(path)
    if path.exists():
        shutil.rmtree(path)
    path.mkdir(parents=True)
    return path
