#!/usr/bin/env python3
"""Static checks of ZVDLL.dll with binutils' objdump and nm.

i686:   the file is PE32 for i386; it exports exactly the nine decorated
        stdcall names; the code of each export pops its own arguments
        (every ret in it is `ret $N`, N taken from the name); it imports
        only Windows system DLLs; a host program linked through the import
        library imports exactly those nine names from ZVDLL.dll.
x86_64: the file is PE32+; it exports exactly the nine plain names; it
        imports only Windows system DLLs.

Prints one line per check and a closing 'N passed, N failed' line; exits 1
when a check failed.
"""
import argparse
import os
import re
import subprocess
import sys

FUNCTIONS = {
    "ZVDLL_GetUpdateVersion": 4,
    "ZVDLL_GetUpdateVersion2": 8,
    "ZVDLL_GetConfigXML": 12,
    "ZVDLL_GetInstallFile": 4,
    "ZVDLL_GetInstallFile2": 8,
    "ZVDLL_GetInstallFile3": 8,
    "ZVDLL_GetInstallFile4": 20,
    "ZVDLL_GetZVTLoaderFile": 8,
    "ZVDLL_GetZVTLoaderFileEx": 12,
}
DECORATED = {f"_{name}@{size}": size for name, size in FUNCTIONS.items()}

# DLLs that every Windows installation has; the run-time of the compiler
# (libgcc_s*, libstdc++*, libwinpthread*) must be linked in instead.
SYSTEM_DLLS = {
    "kernel32.dll", "advapi32.dll", "ole32.dll", "oleaut32.dll", "user32.dll",
    "winhttp.dll", "msvcrt.dll", "ntdll.dll", "shell32.dll", "shlwapi.dll",
    "ws2_32.dll", "crypt32.dll", "bcrypt.dll", "rpcrt4.dll",
}
COMPILER_RUNTIME = re.compile(r"^(libgcc_s|libstdc\+\+|libwinpthread)", re.I)


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
            print(f"ok      {what}")
        else:
            self.failed += 1
            print(f"FAILED  {what}" + (f": {detail}" if detail else ""))


def run(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


def file_format(objdump, path):
    m = re.search(r"file format (\S+)", run(objdump, "-f", path))
    return m.group(1) if m else None


def private_headers(objdump, path):
    return run(objdump, "-p", path)


def image_base(headers):
    return int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", headers, re.M).group(1), 16)


def exports(headers):
    """Export name -> RVA, from the export address and name pointer tables."""
    rvas = {}
    names = {}
    section = None
    for line in headers.splitlines():
        if line.startswith("Export Address Table -- Ordinal Base"):
            section = "address"
            continue
        if line.startswith("[Ordinal/Name Pointer] Table"):
            section = "names"
            continue
        if not line.strip():
            if section == "names" and names:
                break
            continue
        if section == "address":
            m = re.match(r"\s*\[\s*(\d+)\]\s+\+base\[\s*\d+\]\s+([0-9a-fA-F]+)\s+Export RVA", line)
            if m:
                rvas[int(m.group(1))] = int(m.group(2), 16)
        elif section == "names":
            m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)", line)
            if m:
                names[m.group(2)] = int(m.group(1))
    return {name: rvas.get(index) for name, index in names.items()}


def imports(headers):
    """Imported DLL name -> list of imported member names."""
    result = {}
    current = None
    for line in headers.splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            current = m.group(1)
            result[current] = []
            continue
        if current is None:
            continue
        m = re.match(r"\s*[0-9a-fA-F]+\s+\d+\s+(\S+)\s*$", line)
        if m:
            result[current].append(m.group(1))
        elif not line.strip() and result[current]:
            current = None
    return result


def text_symbols(nm, path):
    """Sorted (address, name) of the code symbols."""
    symbols = []
    for line in run(nm, path).splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1] in "Tt":
            symbols.append((int(parts[0], 16), parts[2]))
    return sorted(symbols)


def rets_between(objdump, path, start, stop):
    listing = run(objdump, "-d", f"--start-address={start:#x}", f"--stop-address={stop:#x}", path)
    return re.findall(r"\t(ret[lw]?\b[^\n]*)", listing)


def code_extent(symbols, address):
    """The symbol at `address` and the address where the next symbol starts."""
    for i, (start, name) in enumerate(symbols):
        if start == address:
            stop = next((a for a, _ in symbols[i + 1:] if a > start), start + 0x1000)
            return name, stop
    return None, None


def check_system_imports(checks, headers):
    dlls = sorted(imports(headers))
    checks.check(dlls, "imports are listed", "no DLL Name lines")
    for dll in dlls:
        checks.check(not COMPILER_RUNTIME.match(dll), f"no compiler run-time DLL: {dll}")
        checks.check(dll.lower() in SYSTEM_DLLS, f"imports a Windows system DLL: {dll}")


def check_i686(checks, args):
    checks.check(file_format(args.objdump, args.dll) == "pei-i386", "PE32 for i386 (pei-i386)",
                 file_format(args.objdump, args.dll))
    headers = private_headers(args.objdump, args.dll)
    table = exports(headers)
    checks.check(set(table) == set(DECORATED), "exports exactly the nine decorated names",
                 f"got {sorted(table)}")

    base = image_base(headers)
    symbols = text_symbols(args.nm, args.symbols or args.dll)
    by_name = {name: address for address, name in symbols}
    for name, size in sorted(DECORATED.items()):
        rva = table.get(name)
        if rva is None:
            checks.check(False, f"{name} pops {size} bytes", "not exported")
            continue
        symbol, stop = code_extent(symbols, base + rva)
        checks.check(symbol == name, f"{name}: export address is the function's", f"found {symbol}")
        rets = rets_between(args.objdump, args.dll, base + rva, stop) if symbol else []
        # A cold part split off by the compiler may return as well.
        cold = by_name.get(name + ".cold")
        if cold is not None:
            _, cold_stop = code_extent(symbols, cold)
            rets += rets_between(args.objdump, args.dll, cold, cold_stop)
        wanted = f"ret    ${size:#x}"
        checks.check(rets and all(r.strip() == wanted for r in rets),
                     f"{name}: every return is `{wanted}`", f"found {rets}")

    check_system_imports(checks, headers)

    for host in args.host:
        host_imports = imports(private_headers(args.objdump, host))
        names = host_imports.get("ZVDLL.dll", [])
        checks.check(sorted(names) == sorted(DECORATED),
                     f"{os.path.basename(host)} imports the nine decorated names from ZVDLL.dll",
                     f"got {sorted(names)}")


def check_x86_64(checks, args):
    checks.check(file_format(args.objdump, args.dll) == "pei-x86-64", "PE32+ for x86-64",
                 file_format(args.objdump, args.dll))
    headers = private_headers(args.objdump, args.dll)
    table = exports(headers)
    checks.check(set(table) == set(FUNCTIONS), "exports exactly the nine plain names",
                 f"got {sorted(table)}")
    check_system_imports(checks, headers)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--arch", choices=["i686", "x86_64"], required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--dll", required=True)
    parser.add_argument("--host", action="append", default=[],
                        help="host program linked through an import library (may be repeated)")
    parser.add_argument("--symbols", help="the file with the DLL's symbols, for a stripped DLL: "
                                          "its separate debug file")
    args = parser.parse_args()

    checks = Checks()
    (check_i686 if args.arch == "i686" else check_x86_64)(checks, args)
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
