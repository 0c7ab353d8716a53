"""Real SOAP stacks from Debian serving the ZidoVoredu operations on loopback,
each with its own tooling: our small service classes (Java and C# sources
beside this file), compiled here with Debian's javac, wsgen and mcs into the
x86_64 build tree, and the stack's own server.

    with peers.axis(content, "dime") as peer:
        peer.wsdl_url, peer.port, peer.lines()

Every peer prints "listening on PORT" when it accepts connections and one
"call Operation name=value ..." line per call (the reference service's log
format), and is stopped by its pid when its context ends."""

import hashlib
import os
import re
import shutil
import subprocess
from pathlib import Path

import zvtest

HERE = Path(__file__).resolve().parent
JAVA_DIR = Path("/usr/share/java")
BUILD_DIR = zvtest.WIN_BIN_DIR / "tests" / "e2e" / "peers"

AXIS_JARS = ["axis", "axis-jaxrpc", "axis-saaj", "commons-discovery", "commons-logging", "wsdl4j",
             "javax.activation", "javax.mail"]
JAXWS_JARS = ["jaxws-rt", "jaxws-api", "jaxb-api", "jaxb-runtime", "jaxb-core", "jaxb-impl",
              "javax.activation", "saaj", "saaj-impl", "stax-ex", "streambuffer", "mimepull",
              "metro-policy", "gmbal", "glassfish-management-api", "geronimo-annotation-1.3-*",
              "woodstox-core", "stax2-api", "FastInfoset", "jws-api", "xml-resolver"]
WSGEN_JARS = JAXWS_JARS + ["jaxws-tools", "jaxb-xjc", "jaxb-jxc", "codemodel", "istack-commons-runtime",
                           "istack-commons-tools", "rngom", "xsom", "relaxngDatatype", "dtd-parser", "txw2"]


def jar(name):
    """The jar of a Debian package's name; a name ending in * takes the
    first match in sorted order (for jars whose names carry a version)."""
    if name.endswith("*"):
        found = sorted(JAVA_DIR.glob(name + ".jar"))
        if not found:
            raise FileNotFoundError("no %s.jar in %s" % (name, JAVA_DIR))
        return found[0]
    return JAVA_DIR / (name + ".jar")


def classpath(names, *extra):
    return os.pathsep.join([str(jar(n)) for n in names] + [str(e) for e in extra])


def _sources_digest(files):
    digest = hashlib.sha256()
    for f in sorted(files):
        digest.update(str(f).encode())
        digest.update(f.read_bytes())
    return digest.hexdigest()


def _build(name, sources, steps):
    """Runs steps (argv lists, with {out} for the output folder) once for
    these sources: a stamp of their digest skips the build next time."""
    out = BUILD_DIR / name
    stamp = out / ".sources"
    digest = _sources_digest(sources)
    if stamp.exists() and stamp.read_text() == digest:
        return out
    if out.exists():
        shutil.rmtree(out)
    for folder in ("classes", "wsgen-src", "bin"):
        (out / folder).mkdir(parents=True)
    for step in steps:
        argv = [str(a).replace("{out}", str(out)) for a in step]
        result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            raise RuntimeError("building the %s peer failed: %s\n%s" % (name, " ".join(argv), result.stdout))
    stamp.write_text(digest)
    return out


def build_axis():
    sources = [HERE / "java" / "zvpeer" / "Content.java", *sorted((HERE / "axis").glob("*.java"))]
    return _build("axis", sources, [
        # -g: Axis names the WSDL parts after the parameters from the debug information.
        ["javac", "-g", "-nowarn", "-encoding", "UTF-8", "-d", "{out}/classes", "-cp", classpath(AXIS_JARS),
         *sources],
    ])


def build_jaxws():
    sources = [HERE / "java" / "zvpeer" / "Content.java", *sorted((HERE / "jaxws").glob("*.java"))]
    classes = "{out}/classes"
    return _build("jaxws", sources, [
        ["javac", "-g", "-nowarn", "-encoding", "UTF-8", "-d", classes, "-cp", classpath(JAXWS_JARS), *sources],
        # The request and response wrapper beans: Debian's RI cannot generate
        # them at run time (its repackaged ASM is not in the package).
        ["java", "-cp", classpath(WSGEN_JARS), "com.sun.tools.ws.WsGen", "-cp",
         classpath(JAXWS_JARS, classes), "-s", "{out}/wsgen-src", "-d", classes, "-keep",
         "zvpeer.JaxwsZidoVoredu"],
    ])


def build_mono():
    """The application folder: the .asmx page at its root, the service
    assembly and the host program in bin/."""
    mono = HERE / "mono"
    sources = sorted(mono.glob("*.cs")) + [mono / "ZidoVoredu.asmx"]
    return _build("mono", sources, [
        ["mcs", "-nologo", "-target:library", "-out:{out}/bin/ZvPeerService.dll", "-r:System.Web.Services.dll",
         "-r:System.Web.dll", mono / "ZidoVoreduService.cs"],
        ["mcs", "-nologo", "-out:{out}/bin/AsmxHost.exe", "-r:System.Web.dll", mono / "AsmxHost.cs"],
        ["cp", mono / "ZidoVoredu.asmx", "{out}/ZidoVoredu.asmx"],
    ])


class Peer(zvtest.ServerProcess):
    """A peer server: .wsdl_url is where its stack serves the WSDL it
    generates; .service_path the path of its endpoint."""

    def __init__(self, name, argv, service_path, wsdl_query="?wsdl", env=None):
        super().__init__(argv, ready_timeout=120.0, env=env)
        self.name = name
        self.service_path = service_path
        self.wsdl_query = wsdl_query

    @property
    def wsdl_url(self):
        return self.url(self.service_path + self.wsdl_query)

    def calls(self):
        """The call lines the peer logged, without the "call " prefix."""
        return [l[5:] for l in self.lines() if l.startswith("call ")]


def _java_env():
    env = dict(os.environ)
    env.pop("JAVA_TOOL_OPTIONS", None)
    return env


def axis(content, attachments):
    """Axis 1.4's SimpleAxisServer, rpc/encoded, attachments as MIME or DIME."""
    out = build_axis()
    argv = ["java", "-cp", classpath(AXIS_JARS, out / "classes"), "zvpeer.AxisPeer",
            "--content", content, "--attachments", attachments]
    return Peer("axis-" + attachments, argv, "/axis/services/ZidoVoredu", env=_java_env())


def jaxws(content):
    """The JAX-WS RI on the JDK's HTTP server, document/literal wrapped, MTOM."""
    out = build_jaxws()
    argv = ["java", "-Dcom.sun.xml.ws.monitoring.endpoint=false", "-cp",
            classpath(JAXWS_JARS, out / "classes"), "zvpeer.JaxwsPeer", "--content", content]
    return Peer("jaxws-mtom", argv, "/ZidoVoredu", env=_java_env())


def mono(content):
    """Mono's ASP.NET web services: an .asmx page, document/literal wrapped."""
    out = build_mono()
    env = dict(os.environ)
    # ASP.NET compiles and caches the page below the temporary folder.
    env["TMPDIR"] = str(out)
    argv = ["mono", out / "bin" / "AsmxHost.exe", "--root", out, "--content", content]
    return Peer("mono-asmx", argv, "/ZidoVoredu.asmx", env=env)


# ------------------------------------------------------------ the host's WSDL


def fetch_wsdl(peer):
    response = zvtest.curl_get(peer.wsdl_url)
    if response.status != 200:
        raise RuntimeError("%s served no WSDL (%d)" % (peer.name, response.status))
    return response.body.decode("utf-8")


def inline_imported_schemas(wsdl):
    """What a host does with a WSDL whose types only import schemas by URL
    (the JAX-WS RI serves its schema at ?xsd=N): it saves each schema into
    the WSDL's types, since the file it installs is read on its own. Every
    <xsd:schema> holding only an import with a schemaLocation is replaced by
    the schema found there."""
    pattern = re.compile(
        r'<(?P<p>\w+):schema>\s*<(?P=p):import namespace="[^"]*" schemaLocation="(?P<loc>[^"]+)"\s*/>\s*'
        r'</(?P=p):schema>')

    def schema(match):
        body = zvtest.curl_get(match.group("loc").replace("&amp;", "&")).body.decode("utf-8")
        return re.sub(r"^\s*<\?xml[^>]*\?>\s*(<!--.*?-->\s*)*", "", body, flags=re.S)

    adapted, count = pattern.subn(schema, wsdl)
    return adapted, count
