"""Helpers for end-to-end tests: servers as subprocesses, install folders,
the private Wine prefix's registry, Windows programs under wine64, and SOAP
requests with curl.

Build locations come from the environment that ctest sets (zv_e2e.cmake):
    ZV_SOURCE_DIR      the repository
    ZV_NATIVE_BIN_DIR  the native build tree (zv-refservice)
    ZV_WIN_BIN_DIR     the x86_64 build tree (the component DLL, test programs)
    ZV_WINEPREFIX      the test's own Wine prefix
    ZV_WINEPREFIX_TEMPLATE  the prefix that ZV_WINEPREFIX is a copy of
Each falls back to the default build layout under the repository.

With ZV_WINEPREFIX_TEMPLATE set, importing this module makes the test's
prefix anew from the template and starts its Wine session (see
tools/wine-session.sh), which ends when the test's process exits; programs
that the test starts inherit the session instead of making their own.

Every server started here is stopped when its context ends, by its pid.
"""

import base64
import contextlib
import os
import re
import shutil
import struct
import subprocess
import sys
import atexit
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("ZV_SOURCE_DIR") or Path(__file__).resolve().parents[2])
NATIVE_BIN_DIR = Path(os.environ.get("ZV_NATIVE_BIN_DIR") or SOURCE_DIR / "build" / "native")
WIN_BIN_DIR = Path(os.environ.get("ZV_WIN_BIN_DIR") or SOURCE_DIR / "build" / "x86_64")
WINEPREFIX = Path(os.environ.get("ZV_WINEPREFIX") or WIN_BIN_DIR / "wineprefix")
WINEPREFIX_TEMPLATE = os.environ.get("ZV_WINEPREFIX_TEMPLATE")

SERVERS_DIR = SOURCE_DIR / "tests" / "servers"
WINE_RUN = SOURCE_DIR / "tools" / "wine-run.sh"
WINE_SESSION = SOURCE_DIR / "tools" / "wine-session.sh"
WSDL = SOURCE_DIR / "wsdl" / "ZidoVoredu.WSDL"

SERVICE_NS = "http://tempuri.org/ZidoVoredu/wsdl/"
SOAP_ENV_NS = "http://schemas.xmlsoap.org/soap/envelope/"
XOP_NS = "http://www.w3.org/2004/08/xop/include"
XSI_NS = "http://www.w3.org/2001/XMLSchema-instance"


def refservice_binary():
    return NATIVE_BIN_DIR / "refservice" / "zv-refservice"


def component_dll():
    """The SOAP client component of the x86_64 tree."""
    return WIN_BIN_DIR / "soapclient" / "ZVSoap.dll"


# --------------------------------------------------------------- servers


class ServerProcess:
    """A server as a subprocess that prints "listening on PORT" when ready.

    Use as a context manager; the process is stopped (SIGTERM, then SIGKILL)
    on exit, by its pid only. Its output (stdout and stderr together) is read
    all along, so it never blocks on a full pipe, and kept in lines()."""

    READY = re.compile(r"listening on (\d+)")

    def __init__(self, argv, ready_timeout=30.0, env=None):
        self.argv = [str(a) for a in argv]
        self.ready_timeout = ready_timeout
        self.env = env
        self.process = None
        self.port = None
        self._lines = []
        self._changed = threading.Condition()
        self._reader = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    @property
    def pid(self):
        return self.process.pid

    def start(self):
        self.process = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        env=self.env)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        try:
            match = self.wait_for_line(self.READY, self.ready_timeout)
        except Exception:
            self.stop()
            raise
        self.port = int(match.group(1))
        return self

    def stop(self, timeout=10.0):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self._reader:
            self._reader.join(5)
        if self.process.stdout:
            self.process.stdout.close()

    def _read(self):
        for raw in self.process.stdout:
            with self._changed:
                self._lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def lines(self):
        with self._changed:
            return list(self._lines)

    def wait_for_line(self, pattern, timeout=10.0, start=0):
        """The first match of pattern in the output lines from index start."""
        pattern = re.compile(pattern)
        deadline = time.monotonic() + timeout
        seen = start
        with self._changed:
            while True:
                for line in self._lines[seen:]:
                    match = pattern.search(line)
                    if match:
                        return match
                seen = len(self._lines)
                if self.process.poll() is not None and not self._reader.is_alive():
                    raise RuntimeError("%s exited with %s before printing %r; output:\n%s" % (
                        self.argv[0], self.process.returncode, pattern.pattern,
                        "\n".join(self._lines)))
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("%s printed no %r in %.0f s; output:\n%s" % (
                        self.argv[0], pattern.pattern, timeout, "\n".join(self._lines)))
                self._changed.wait(min(left, 0.5))

    def url(self, path="/ZidoVoredu", host="127.0.0.1"):
        return "http://%s:%d%s" % (host, self.port, path)

    def get(self, path):
        """GET a control path (/__count, /__requests) of a test server."""
        return curl_get(self.url(path))

    def count(self):
        return int(self.get("/__count").body.decode().strip())

    def configure(self, **options):
        """Replaces a test server's configuration (POST /__config)."""
        import json
        response = curl_post(self.url("/__config"), json.dumps(options).encode(),
                             {"Content-Type": "application/json"})
        if response.status != 200:
            raise RuntimeError(response.body.decode("utf-8", "replace"))


def refservice(content_dir, attachments="dime", port=0, extra_args=()):
    binary = refservice_binary()
    if not binary.exists():
        raise FileNotFoundError("%s is not built (build the native tree first)" % binary)
    return ServerProcess([binary, "--port", port, "--content", content_dir,
                          "--attachments", attachments, *extra_args])


def faultserver(*args, port=0):
    """faultserver.py with its command-line arguments, e.g.
    faultserver("--canned", "fault", "--delay", "2")."""
    return ServerProcess([sys.executable, SERVERS_DIR / "faultserver.py", "--port", port, *args])


def pacserver(*args, port=0):
    return ServerProcess([sys.executable, SERVERS_DIR / "pacserver.py", "--port", port, *args])


def sample_content(directory, large_mib=0):
    """Writes the sample content folder (tools/make-sample-content.py)."""
    argv = [sys.executable, SOURCE_DIR / "tools" / "make-sample-content.py", directory]
    if large_mib:
        argv += ["--large-mib", str(large_mib)]
    subprocess.run([str(a) for a in argv], check=True)
    return Path(directory)


# --------------------------------------------------------------- paths


def windows_path(path, trailing_backslash=False):
    """The Wine drive Z: path of a Unix path: /tmp/a -> Z:\\tmp\\a."""
    text = "Z:" + str(Path(path).absolute()).replace("/", "\\")
    if trailing_backslash and not text.endswith("\\"):
        text += "\\"
    return text


# Drive Y: of the prefix: a folder on a file system of its own (tmpfs), so
# that a rename between it and the prefix's drives fails with
# ERROR_NOT_SAME_DEVICE, as between two volumes on Windows.
OTHER_VOLUME_DRIVE = "y:"
OTHER_VOLUME_ROOT = Path("/dev/shm") / ("zv-other-volume-%d" % os.getuid())


@contextlib.contextmanager
def other_volume_dir(prefix="zv-"):
    """A fresh folder on another volume than the build tree and the Unix
    temporary folder: yields (Windows path on drive Y:, Unix path); removed
    afterwards. Fails when no such file system is there."""
    OTHER_VOLUME_ROOT.mkdir(exist_ok=True)
    for place in (WINEPREFIX, Path(tempfile.gettempdir())):
        here = place if place.exists() else place.parent
        if os.stat(here).st_dev == os.stat(OTHER_VOLUME_ROOT).st_dev:
            raise RuntimeError("%s is on the volume of %s; another volume is needed" % (OTHER_VOLUME_ROOT, here))
    devices = WINEPREFIX / "dosdevices"
    devices.mkdir(parents=True, exist_ok=True)
    link = devices / OTHER_VOLUME_DRIVE
    if not (link.is_symlink() and os.readlink(link) == str(OTHER_VOLUME_ROOT)):
        staged = devices / (".%s.%d" % (OTHER_VOLUME_DRIVE[0], os.getpid()))
        os.symlink(OTHER_VOLUME_ROOT, staged)
        os.replace(staged, link)  # atomic: tests running beside this one see one link
    folder = Path(tempfile.mkdtemp(prefix=prefix, dir=OTHER_VOLUME_ROOT))
    try:
        yield OTHER_VOLUME_DRIVE.upper() + "\\" + folder.name, folder
    finally:
        if not os.environ.get("ZV_KEEP_TMP"):
            shutil.rmtree(folder, ignore_errors=True)


def unix_path(windows):
    """The Unix path of a Z: path (the reverse of windows_path)."""
    if not re.match(r"^[Zz]:", windows):
        raise ValueError("not a Z: path: %r" % windows)
    return Path(windows[2:].replace("\\", "/") or "/")


def install_dir(tmp, port, host="localhost", scheme="http", path="/ZidoVoredu"):
    """A host product's install folder under tmp: ZidoVoredu.WSDL whose
    service address is scheme://host:port/path, and an empty TEMP folder."""
    folder = Path(tmp) / "install"
    (folder / "TEMP").mkdir(parents=True, exist_ok=True)
    wsdl = WSDL.read_text(encoding="utf-8")
    address = "%s://%s:%d%s" % (scheme, host, port, path)
    wsdl, replaced = re.subn(r'(<soap:address\s+location=")[^"]*(")',
                             lambda m: m.group(1) + address + m.group(2), wsdl)
    if replaced != 1:
        raise RuntimeError("ZidoVoredu.WSDL has no single soap:address")
    (folder / "ZidoVoredu.WSDL").write_text(wsdl, encoding="utf-8")
    return folder


# --------------------------------------------------------------- Windows programs


def wine_env(extra=None):
    env = dict(os.environ)
    env["ZV_WINEPREFIX"] = str(WINEPREFIX)
    env.setdefault("WINEDEBUG", "-all")
    if extra:
        env.update(extra)
    return env


def wine_session(action):
    """Runs tools/wine-session.sh (fresh, start or stop) for the test's
    prefix; a failure raises with what the script said."""
    with tempfile.TemporaryFile() as out:
        result = subprocess.run([str(WINE_SESSION), action], env=wine_env(),
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                timeout=900)
        out.seek(0)
        said = out.read().decode("utf-8", "replace")
    if result.returncode != 0:
        raise RuntimeError("wine-session.sh %s for %s exited with %d:\n%s" % (
            action, WINEPREFIX, result.returncode, said))


def session_state():
    """One line on the test's Wine session, for failure messages: whether
    the wineserver that wine-session.sh started is still there."""
    pid_file = WINEPREFIX / ".zv-session"
    if not pid_file.exists():
        return "no session of wine-session.sh for %s" % WINEPREFIX
    pid = pid_file.read_text().strip()
    alive = Path("/proc", pid).exists()
    return "session wineserver pid %s %s" % (pid, "running" if alive else "gone")


def _own_session():
    """A test process with its own prefix makes it anew and runs its
    programs in a session of its own; processes it starts that import this
    module share that session."""
    if not WINEPREFIX_TEMPLATE or os.environ.get("ZV_WINE_SESSION_OWNER"):
        return
    os.environ["ZV_WINE_SESSION_OWNER"] = str(os.getpid())
    wine_session("fresh")
    atexit.register(wine_session, "stop")


def run_windows(exe, args=(), cwd=None, timeout=300, env=None, check=False):
    """Runs a Windows program (a Unix path to an .exe, or a Wine built-in
    such as regedit) under wine64 in the private prefix. Returns the
    CompletedProcess with text stdout and stderr. On timeout the program is
    killed (by its pid) and subprocess.TimeoutExpired raised."""
    argv = [str(WINE_RUN), str(exe), *[str(a) for a in args]]
    # Output goes to files, not pipes: a wineserver started by this run
    # inherits them and lingers for seconds, and a pipe would not reach EOF
    # before it left.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        result = subprocess.run(argv, cwd=cwd, env=wine_env(env), stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, timeout=timeout)
        out.seek(0)
        err.seek(0)
        result.stdout = out.read().decode("utf-8", "replace")
        result.stderr = err.read().decode("utf-8", "replace")
    if check and result.returncode != 0:
        raise RuntimeError("%s exited with %d (%s)\nstdout:\n%s\nstderr:\n%s" % (
            exe, result.returncode, session_state(), result.stdout, result.stderr))
    return result


def register_component(dll=None):
    """Registers the SOAP client component DLL with the prefix's regsvr32."""
    dll = Path(dll or component_dll())
    if not dll.exists():
        raise FileNotFoundError("%s is not built" % dll)
    return run_windows("regsvr32", ["/s", windows_path(dll)], check=True)


# --------------------------------------------------------------- registry

HKLM = "HKEY_LOCAL_MACHINE"
HKCU = "HKEY_CURRENT_USER"
MORVALENT = r"SOFTWARE\KEL-VARIN\Morvalent"
ZELVANT = r"SOFTWARE\KEL-VARIN\Zelvant"
IE_CONNECTIONS = r"Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
DELETE = object()  # a value to delete


class RegValue:
    """A value with an explicit registry type and its raw bytes, for what
    plain ints and strings cannot say (a text without terminator, a number
    of the wrong width, a REG_BINARY)."""

    REG_SZ, REG_BINARY, REG_DWORD = 1, 3, 4

    def __init__(self, reg_type, data):
        self.reg_type = reg_type
        self.data = bytes(data)


def _reg_quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _reg_data(value):
    if isinstance(value, bool):
        value = int(value)
    if isinstance(value, int):
        return "dword:%08x" % (value & 0xFFFFFFFF)
    if isinstance(value, str):
        return _reg_quote(value)
    if isinstance(value, (bytes, bytearray)):
        return "hex:" + ",".join("%02x" % b for b in value)
    if isinstance(value, RegValue):
        return "hex(%x):" % value.reg_type + ",".join("%02x" % b for b in value.data)
    raise TypeError("no registry form for %r" % (value,))


def reg_apply(sections, wow64=False):
    """Applies registry changes with one regedit run.

    sections: list of (root, key, values) where values is a dict of name ->
    int (REG_DWORD), str (REG_SZ), bytes (REG_BINARY), RegValue or DELETE;
    values None deletes the whole key. wow64 writes the 32-bit view of
    HKLM\\SOFTWARE instead of the 64-bit one that wine64's regedit uses."""
    lines = ["Windows Registry Editor Version 5.00", ""]
    for root, key, values in sections:
        if wow64 and root == HKLM and key.upper().startswith("SOFTWARE\\"):
            key = "SOFTWARE\\WOW6432Node\\" + key[len("SOFTWARE\\"):]
        if values is None:
            lines += ["[-%s\\%s]" % (root, key), ""]
            continue
        lines.append("[%s\\%s]" % (root, key))
        for name, value in values.items():
            data = "-" if value is DELETE else _reg_data(value)
            lines.append("%s=%s" % (_reg_quote(name), data))
        lines.append("")
    with tempfile.TemporaryDirectory(prefix="zv-reg-") as tmp:
        reg_file = Path(tmp) / "changes.reg"
        reg_file.write_bytes(b"\xff\xfe" + "\r\n".join(lines).encode("utf-16-le"))
        run_windows("regedit", ["/S", windows_path(reg_file)], check=True, timeout=120)


def set_settings(values, key=MORVALENT, wow64=False):
    """Sets (or with DELETE removes) values of the settings key: SYSPATH,
    Timeout, UseProxy, ProxyServer, ProxyPort, ProxyUser, ProxyPassword."""
    reg_apply([(HKLM, key, values)], wow64)


def delete_settings_key(key=MORVALENT, wow64=False):
    reg_apply([(HKLM, key, None)], wow64)


def set_zelvant(new_key_value=1, wow64=False):
    """Creates the Zelvant key with its "ZelvantNewKey" value (any value
    form of reg_apply; DELETE removes just the value)."""
    reg_apply([(HKLM, ZELVANT, {"ZelvantNewKey": new_key_value})], wow64)


def delete_zelvant(wow64=False):
    reg_apply([(HKLM, ZELVANT, None)], wow64)


def ie_connection_settings(pac_url=None, proxy=None, bypass=None, auto_detect=False):
    """The DefaultConnectionSettings blob, in the layout Wine's WinHTTP reads:
    magic 0x46, a counter, flags, then length-prefixed proxy, bypass and
    script URL (single-byte text)."""
    flags = 0x01  # direct
    if proxy:
        flags |= 0x02
    if pac_url:
        flags |= 0x04
    if auto_detect:
        flags |= 0x08

    def field(text):
        data = (text or "").encode("latin-1")
        return struct.pack("<I", len(data)) + data

    return (struct.pack("<III", 0x46, 0, flags) + field(proxy) + field(bypass) + field(pac_url)
            + b"\0" * 32)


def set_ie_settings(pac_url=None, proxy=None, bypass=None, auto_detect=False):
    """The current user's IE proxy settings: a script URL and/or a static
    proxy."""
    blob = ie_connection_settings(pac_url, proxy, bypass, auto_detect)
    reg_apply([(HKCU, IE_CONNECTIONS, {"DefaultConnectionSettings": blob})])


def clear_ie_settings():
    reg_apply([(HKCU, IE_CONNECTIONS, {"DefaultConnectionSettings": DELETE})])


def reg_query(root, key, name):
    """The data of one value as `reg query` prints it (type, text), or None."""
    result = run_windows("reg", ["query", "%s\\%s" % (root, key), "/v", name])
    if result.returncode != 0:
        return None
    for line in result.stdout.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[0].lower() == name.lower() and parts[1].startswith("REG_"):
            return parts[1], parts[2] if len(parts) > 2 else ""
    return None


# --------------------------------------------------------------- SOAP by curl


class HttpResponse:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # dict, names lower-cased
        self.body = body

    def header(self, name, default=None):
        return self.headers.get(name.lower(), default)

    def raw(self):
        """Status line, headers and body, as faultserver --response reads."""
        head = "HTTP/1.1 %d Status\r\n" % self.status
        head += "".join("%s: %s\r\n" % kv for kv in self.headers.items())
        return head.encode("latin-1") + b"\r\n" + self.body


def _curl(argv, timeout):
    with tempfile.TemporaryDirectory(prefix="zv-curl-") as tmp:
        head_file, body_file = Path(tmp) / "head", Path(tmp) / "body"
        command = ["curl", "-sS", "--noproxy", "*", "--max-time", str(timeout),
                   "-D", str(head_file), "-o", str(body_file), *argv]
        done = subprocess.run(command, capture_output=True, timeout=timeout + 10)
        if done.returncode != 0:
            raise RuntimeError("curl failed (%d): %s" % (done.returncode,
                                                        done.stderr.decode(errors="replace")))
        blocks = head_file.read_bytes().decode("latin-1").split("\r\n\r\n")
        blocks = [b for b in blocks if b.strip()]
        lines = blocks[-1].split("\r\n")  # after any 100 Continue
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        return HttpResponse(status, headers, body_file.read_bytes())


def curl_get(url, timeout=30):
    return _curl([url], timeout)


def curl_post(url, body, headers, timeout=60):
    with tempfile.NamedTemporaryFile(prefix="zv-req-") as request:
        request.write(body)
        request.flush()
        argv = ["--data-binary", "@" + request.name, url]
        for name, value in headers.items():
            argv[:0] = ["-H", "%s: %s" % (name, value)]
        return _curl(argv, timeout)


def _xml_text(value):
    return (value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace("\r", "&#xD;"))


def soap_request(operation, args=()):
    """A document/literal request for operation; args is a list of (name,
    value) in order, value an int, a str, or None for xsi:nil."""
    parts = []
    for name, value in args:
        if value is None:
            parts.append('<zv:%s xsi:nil="true"/>' % name)
        else:
            text = str(value) if isinstance(value, int) else _xml_text(value)
            parts.append("<zv:%s>%s</zv:%s>" % (name, text, name))
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<SOAP-ENV:Envelope xmlns:SOAP-ENV="%s" xmlns:xsi="%s" xmlns:zv="%s">'
            '<SOAP-ENV:Body><zv:%s>%s</zv:%s></SOAP-ENV:Body></SOAP-ENV:Envelope>'
            % (SOAP_ENV_NS, XSI_NS, SERVICE_NS, operation, "".join(parts), operation)
            ).encode("utf-8")


def soap_call(url, operation, args=(), timeout=120):
    """POSTs one SOAP request with curl; returns the HttpResponse."""
    return curl_post(url, soap_request(operation, args), {
        "Content-Type": "text/xml; charset=utf-8",
        "SOAPAction": '"%s%s"' % (SERVICE_NS, operation),
    }, timeout)


def parse_dime(data):
    """DIME records, chunked ones joined: list of (id, type, bytes)."""
    records, offset, pending = [], 0, None
    while offset < len(data):
        if offset + 12 > len(data):
            raise ValueError("DIME record header cut at %d" % offset)
        flags, type_byte, opt_len, id_len, type_len, data_len = struct.unpack(
            ">BBHHHI", data[offset:offset + 12])
        if flags >> 3 != 1:
            raise ValueError("DIME version %d" % (flags >> 3))
        pad = lambda n: (n + 3) // 4 * 4  # noqa: E731
        pos = offset + 12 + pad(opt_len)
        record_id = data[pos:pos + id_len].decode("ascii")
        pos += pad(id_len)
        record_type = data[pos:pos + type_len].decode("ascii")
        pos += pad(type_len)
        content = data[pos:pos + data_len]
        if len(content) != data_len:
            raise ValueError("DIME record data cut: %d of %d" % (len(content), data_len))
        offset = pos + pad(data_len)
        if pending is None:
            pending = [record_id, record_type, bytearray()]
        pending[2] += content
        if not flags & 0x01:  # not chunked: the part is complete
            records.append((pending[0], pending[1], bytes(pending[2])))
            pending = None
        if flags & 0x02:  # ME
            break
    if pending is not None or not records:
        raise ValueError("DIME stream ends inside a record")
    return records


def content_type_params(value):
    """The parameters of a Content-Type value, names lower-cased."""
    params = {}
    for match in re.finditer(r';\s*([^=;\s]+)\s*=\s*("(?:[^"\\]|\\.)*"|[^;]*)', value):
        text = match.group(2).strip()
        if text.startswith('"'):
            text = re.sub(r"\\(.)", r"\1", text[1:-1])
        params[match.group(1).lower()] = text
    return params


def parse_multipart(content_type, body):
    """The parts of a multipart body, byte for byte: list of (headers dict
    with names lower-cased, bytes), and the start parameter."""
    params = content_type_params(content_type)
    if "boundary" not in params:
        raise ValueError("multipart without boundary")
    # A delimiter is CRLF "--" boundary; the first may open the body.
    delimiter = b"\r\n--" + params["boundary"].encode("latin-1")
    pieces = (b"\r\n" + body).split(delimiter)
    if len(pieces) < 3 or not pieces[-1].startswith(b"--"):
        raise ValueError("multipart without closing delimiter")
    parts = []
    for piece in pieces[1:-1]:
        piece = piece.split(b"\r\n", 1)[1]  # the rest of the delimiter line
        head, sep, content = piece.partition(b"\r\n\r\n")
        if not sep:
            raise ValueError("MIME part without header end")
        headers = {}
        for line in head.decode("latin-1").split("\r\n"):
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        parts.append((headers, content))
    return parts, params.get("start")


class SoapResponse:
    """A SOAP response taken apart: the envelope and its attachments."""

    def __init__(self, http):
        self.http = http
        self.encoding = "xml"
        self.attachments = {}  # reference as the envelope gives it -> bytes
        content_type = http.header("content-type", "")
        media = content_type.split(";")[0].strip().lower()
        if media == "application/dime":
            self.encoding = "dime"
            records = parse_dime(http.body)
            self.envelope = records[0][2]
            for record_id, _, content in records[1:]:
                self.attachments[record_id] = content
        elif media.startswith("multipart/"):
            parts, start = parse_multipart(content_type, http.body)
            self.encoding = "mtom" if "application/xop+xml" in content_type else "mime"
            root = parts[0]
            if start:
                root = next(p for p in parts if p[0].get("content-id") == start)
            self.envelope = root[1]
            for headers, content in parts:
                if headers is not root[0] and "content-id" in headers:
                    self.attachments["cid:" + headers["content-id"].strip("<>")] = content
        else:
            self.envelope = http.body
        self.root = ET.fromstring(self.envelope)

    def body_child(self):
        body = self.root.find("{%s}Body" % SOAP_ENV_NS)
        return body[0] if body is not None and len(body) else None

    def fault(self):
        """(faultcode, faultstring) of a SOAP Fault, or None."""
        child = self.body_child()
        if child is None or child.tag != "{%s}Fault" % SOAP_ENV_NS:
            return None
        return child.findtext("faultcode"), child.findtext("faultstring")

    def result(self):
        """The Result element of the response, or None."""
        child = self.body_child()
        return None if child is None else child.find("{%s}Result" % SERVICE_NS)

    def text(self):
        """The Result text, exactly as the XML carries it."""
        result = self.result()
        return None if result is None else (result.text or "")

    def reference(self):
        """The attachment reference of the Result: its href, or the href of
        its xop:Include."""
        result = self.result()
        if result is None:
            return None
        include = result.find("{%s}Include" % XOP_NS)
        return include.get("href") if include is not None else result.get("href")

    def attachment(self):
        """The bytes the Result refers to (attachment) or holds (base64)."""
        reference = self.reference()
        if reference is not None:
            return self.attachments[reference]
        result = self.result()
        return None if result is None else base64.b64decode(result.text or "")


def call(url, operation, args=(), timeout=120):
    """soap_call() and parse: the SoapResponse."""
    return SoapResponse(soap_call(url, operation, args, timeout))


def capture_response(url, operation, args, path):
    """Saves a real response as a raw HTTP response file for faultserver."""
    response = soap_call(url, operation, args)
    Path(path).write_bytes(response.raw())
    return Path(path)


@contextlib.contextmanager
def temporary_dir(prefix="zv-e2e-"):
    """A fresh folder, removed afterwards (kept when ZV_KEEP_TMP is set)."""
    folder = tempfile.mkdtemp(prefix=prefix)
    try:
        yield Path(folder)
    finally:
        if not os.environ.get("ZV_KEEP_TMP"):
            shutil.rmtree(folder, ignore_errors=True)


def module_dir(prefix="zv-e2e-"):
    """For setUpModule: a fresh folder for the whole test module. A module
    cleanup removes it as temporary_dir does, after tearDownModule (or after
    a setUpModule that failed)."""
    stack = contextlib.ExitStack()
    folder = stack.enter_context(temporary_dir(prefix))
    unittest.addModuleCleanup(stack.close)
    return folder


_own_session()
