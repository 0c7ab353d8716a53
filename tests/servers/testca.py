"""A throwaway certificate authority for tests, made with the openssl
command: a root, and certificates it issues for a TLS server (names in the
subject alternative name) or for code signing. Everything lies in the folder
given; nothing is added to the machine's trust.

    ca = TestCA(folder)                       # root.pem, root.key, root.der
    server = ca.issue("localhost", dns=["localhost"], ip=["127.0.0.1"])
    signer = ca.issue("ZVDLL test signer", code_signing=True)
    server.cert, server.key, server.chain     # PEM files
"""

import subprocess
from pathlib import Path


def _openssl(*argv, cwd):
    subprocess.run(["openssl", *[str(a) for a in argv]], cwd=cwd, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Issued:
    def __init__(self, cert, key, chain):
        self.cert = cert    # the certificate alone
        self.key = key      # its private key, unencrypted
        self.chain = chain  # the certificate, then the root


class TestCA:
    def __init__(self, folder, name="ZVDLL Test Root"):
        self.folder = Path(folder).resolve()
        self.folder.mkdir(parents=True, exist_ok=True)
        self.cert = self.folder / "root.pem"
        self.key = self.folder / "root.key"
        self.der = self.folder / "root.der"
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30",
                 "-subj", "/CN=" + name, "-keyout", self.key, "-out", self.cert,
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=self.folder)
        _openssl("x509", "-in", self.cert, "-outform", "DER", "-out", self.der, cwd=self.folder)
        self._serial = 1

    def issue(self, common_name, dns=(), ip=(), code_signing=False):
        self._serial += 1
        stem = self.folder / ("issued-%d" % self._serial)
        key, csr, cert = stem.with_suffix(".key"), stem.with_suffix(".csr"), stem.with_suffix(".pem")
        extensions = stem.with_suffix(".ext")
        lines = ["basicConstraints=CA:FALSE"]
        if code_signing:
            lines += ["keyUsage=critical,digitalSignature", "extendedKeyUsage=codeSigning"]
        else:
            lines += ["keyUsage=critical,digitalSignature,keyEncipherment",
                      "extendedKeyUsage=serverAuth"]
        names = ["DNS:" + n for n in dns] + ["IP:" + a for a in ip]
        if names:
            lines.append("subjectAltName=" + ",".join(names))
        extensions.write_text("\n".join(lines) + "\n")
        _openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + common_name,
                 "-keyout", key, "-out", csr, cwd=self.folder)
        _openssl("x509", "-req", "-in", csr, "-CA", self.cert, "-CAkey", self.key,
                 "-set_serial", self._serial, "-days", "30", "-sha256", "-extfile", extensions,
                 "-out", cert, cwd=self.folder)
        chain = stem.with_suffix(".chain.pem")
        chain.write_bytes(cert.read_bytes() + self.cert.read_bytes())
        return Issued(cert, key, chain)
