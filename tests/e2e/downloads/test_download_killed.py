"""A host killed in the middle of a download or of its save leaves nothing
behind: the received file (in the host's TEMP) and the copy written in the
target folder when the target is on another volume carry a delete
disposition until the moment they become the target, so the system removes
them with the process. An existing package at the target stays as it was.

The host (zv_download_probe, calling ZVDLL_GetInstallFile2) is killed with
SIGKILL by its pid: wine-run.sh execs wine64, which runs the program in the
same Unix process."""

import os
import random
import signal
import subprocess
import tempfile
import time
import unittest

import dltest
import zvtest

OLD = b"the package that was there before " * 3000
# Large enough that the copy into the other volume takes a while to watch.
COPY_PAYLOAD_MIB = 192
TRIES = 4


def setUpModule():
    global TMP
    TMP = dltest.begin_module()


def tearDownModule():
    dltest.end_module()


def wait_until(condition, timeout, what):
    """Polls condition until it holds; fails the test after timeout seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.002)


class Host:
    """The probe running one GetInstallFile2 into folder, with its TEMP in
    work/COMPONENT_TEMP; not waited for."""

    def __init__(self, work, folder_windows):
        self.temp = work / dltest.COMPONENT_TEMP
        self.temp.mkdir(parents=True, exist_ok=True)
        self.out = tempfile.TemporaryFile()
        argv = [str(zvtest.WINE_RUN), str(dltest.PROBE), "--temp", zvtest.windows_path(self.temp),
                "file2", "1", folder_windows + "\\"]
        self.process = subprocess.Popen(argv, cwd=work, env=zvtest.wine_env(), stdin=subprocess.DEVNULL,
                                        stdout=self.out, stderr=subprocess.STDOUT)

    def received(self):
        return [n for n in os.listdir(self.temp) if n.lower().startswith("zvs")]

    def received_bytes(self):
        return sum(size_of(self.temp / n) for n in self.received())

    def kill(self):
        os.kill(self.process.pid, signal.SIGKILL)
        self.process.wait(timeout=60)

    def output(self):
        self.out.seek(0)
        return self.out.read().decode("utf-8", "replace")

    def close(self):
        if self.process.poll() is None:
            self.kill()
        self.out.close()


def leftovers(folder):
    return sorted(n for n in os.listdir(folder) if n.lower().startswith(("~zvs", "zvs")))


def size_of(path):
    try:
        return os.stat(path).st_size
    except OSError:
        return 0  # gone meanwhile


# A file of the component's is killed with the host once it holds this many
# bytes: it is being written, so it was made and marked for deletion a
# while ago (the mark is set right after the file is made, before any byte).
WRITTEN = 1 << 20


class KilledHost(unittest.TestCase):

    def serve(self, payload, **options):
        payload_file = TMP / (self.id().rsplit(".", 1)[-1] + ".bin")
        payload_file.write_bytes(payload)
        server = zvtest.faultserver("--canned", "dime", "--operation", "GetInstallFile2",
                                    "--payload", str(payload_file), *options.get("args", ()))
        server.__enter__()
        self.addCleanup(server.__exit__, None, None, None)
        work = dltest.fresh_dir(TMP / self.id().rsplit(".", 1)[-1])
        dltest.prepare_prefix(zvtest.install_dir(work, server.port))
        return work

    def test_killed_while_the_package_arrives(self):
        payload = random.Random(5).randbytes(8 << 20)
        work = self.serve(payload, args=["--stall-after", str(4 << 20)])
        target = dltest.fresh_dir(work / "target")
        (target / dltest.INSTALL_NAME).write_bytes(OLD)
        before = dltest.snapshot(target)
        host = Host(work, zvtest.windows_path(target))
        self.addCleanup(host.close)
        # The service stops sending halfway: the host waits, its received
        # file open, until it is killed.
        wait_until(lambda: host.received_bytes() >= WRITTEN, 120, "the received file in the host's TEMP")
        host.kill()
        wait_until(lambda: not host.received(), 30, "the received file to go with the host")
        self.assertEqual(dltest.snapshot(target), before)

    def test_killed_while_the_package_is_copied_to_another_volume(self):
        payload = random.Random(6).randbytes(COPY_PAYLOAD_MIB << 20)
        work = self.serve(payload)
        with zvtest.other_volume_dir("zvk-") as (folder_windows, folder):
            (folder / dltest.INSTALL_NAME).write_bytes(OLD)
            caught = 0
            for attempt in range(TRIES):
                host = Host(work, folder_windows)
                self.addCleanup(host.close)
                # The copy is the only file the host writes in the target
                # folder; kill the host while it is written, with at least
                # half of it still to come, so the kill is not near the
                # rename at its end.
                copied = 0
                while host.process.poll() is None:
                    copied = sum(size_of(folder / n) for n in leftovers(folder))
                    if copied >= WRITTEN:
                        break
                    time.sleep(0.001)
                if host.process.poll() is None and copied <= len(payload) // 2:
                    host.kill()
                    wait_until(lambda: not leftovers(folder) and not host.received(), 30,
                               "the copy and the received file to go with the host")
                    # Killed before the rename (the old package) or just
                    # after it (the whole new one); never anything else.
                    kept = (folder / dltest.INSTALL_NAME).read_bytes()
                    self.assertTrue(kept == OLD or kept == payload, "a target of %d bytes" % len(kept))
                    if kept == OLD:
                        caught += 1
                        print("killed during the copy in try %d" % (attempt + 1))
                        break
                else:
                    # The copy went by unseen or too far: the save is whole.
                    host.process.wait(timeout=600)
                    self.assertIn("rc=0", host.output())
                    self.assertEqual((folder / dltest.INSTALL_NAME).read_bytes(), payload)
                    self.assertEqual(leftovers(folder), [])
                (folder / dltest.INSTALL_NAME).write_bytes(OLD)
            self.assertEqual(caught, 1, "the copy was never seen in %d tries" % TRIES)


if __name__ == "__main__":
    unittest.main()
