#!/usr/bin/env bash
# The main job, from a fresh machine to nine answered calls:
#   1. installs the Debian packages (tools/install-deps.sh);
#   2. builds the native tree (reference service) and the x86_64 tree
#      (ZVDLL.dll, the SOAP client component ZVSoap.dll, zvhost.exe);
#   3. starts the reference service on loopback with sample content;
#   4. prepares the x86_64 tree's private Wine prefix: an install folder with
#      ZidoVoredu.WSDL and TEMP\, "SYSPATH" naming it, the component
#      registered;
#   5. runs zvhost through the nine exports, shows each result, stops the
#      service and prints a summary: export -> result.
#   Steps 3 to 5 are tests/e2e/demo.py.
#
#   tools/demo.sh            attachments as DIME
#   tools/demo.sh mime|mtom  attachments as MIME or MTOM
#
# Environment: ZV_BUILD_DIR (default build/ in the repository), ZV_JOBS,
# ZV_SKIP_DEPS=1 to leave the packages alone. The demo's files stay in
# $ZV_BUILD_DIR/demo. Exit status 0 when all nine calls returned 0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZV_BUILD_DIR:-$root/build}
attachments=${1:-dime}
case "$attachments" in dime|mime|mtom) ;; *) echo "usage: $0 [dime|mime|mtom]" >&2; exit 2 ;; esac
start=$(date +%s)

if [ "${ZV_SKIP_DEPS:-0}" != 1 ]; then
    echo "=== installing packages"
    "$root/tools/install-deps.sh"
fi
echo "=== building (native, x86_64) in $build"
ZV_BUILD_DIR="$build" "$root/tools/build.sh" native x86_64

echo "=== running"
export ZV_SOURCE_DIR="$root"
export ZV_NATIVE_BIN_DIR="$build/native"
export ZV_WIN_BIN_DIR="$build/x86_64"
export ZV_WINEPREFIX="$build/x86_64/wineprefix"
export PYTHONDONTWRITEBYTECODE=1
status=0
python3 "$root/tests/e2e/demo.py" "$attachments" "$build/demo" || status=$?
echo "=== demo wall time: $(( $(date +%s) - start )) s"
exit $status
