#!/usr/bin/env bash
# Makes the release zip from the two Windows trees (build both first with
# tools/build.sh i686 x86_64): bin/x86 and bin/x64, include, lib/x86,
# symbols, docs. Prints the zip's path.
#   tools/package.sh [OUTDIR]    (default: build/package)
# Signs the package's .dll and .exe files when ZV_SIGN_CERT and ZV_SIGN_KEY
# name a PEM certificate and key (cmake/sign_staged.cmake).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZV_BUILD_DIR:-$root/build}
out=${1:-$build/package}
for t in i686 x86_64; do
    [ -f "$build/$t/cmake_install.cmake" ] || { echo "build/$t is not built (tools/build.sh $t)" >&2; exit 2; }
done
mkdir -p "$out"
cpack --config "$build/i686/CPackConfig.cmake" -B "$out" >&2
ls "$out"/ZVDLL-*-windows.zip
