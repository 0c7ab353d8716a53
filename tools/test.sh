#!/usr/bin/env bash
# The whole test run: installs what is needed, builds every tree, runs every
# test. Exits non-zero if anything fails. Each stage ends with one line that
# gives its wall time: "=== stage <name>: <seconds> s, <passed|FAILED>".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZV_BUILD_DIR:-$root/build}
start=$(date +%s)
status=0

# stage <name> <command...>: runs the command, prints its time and verdict.
stage() {
    local name=$1 t0 rc=0
    shift
    echo "=== stage $name"
    t0=$(date +%s)
    "$@" || rc=$?
    if [ $rc -eq 0 ]; then
        echo "=== stage $name: $(( $(date +%s) - t0 )) s, passed"
    else
        echo "=== stage $name: $(( $(date +%s) - t0 )) s, FAILED (exit $rc)"
        status=1
    fi
    return $rc
}

stage install "$root/tools/install-deps.sh" || exit 1
stage build env ZV_BUILD_DIR="$build" "$root/tools/build.sh" || exit 1
# The x86_64 tests run in copies of one template prefix; boot it here,
# outside any test's time limit (from seconds to minutes, by machine).
stage wine-prefix env ZV_WINEPREFIX="$build/x86_64/wineprefix-template" \
    "$root/tools/wine-session.sh" prefix || exit 1
for t in native i686 x86_64; do
    stage "ctest-$t" ctest --test-dir "$build/$t" --output-on-failure -j "${ZV_JOBS:-2}" || true
done
# Last, once the x86_64 tree is done: the 32-bit build under qemu-user
# emulation with Wine's 32-bit loader (tools/i686/README.md). It registers a
# binfmt handler while it runs, which slows down the creation of new prefixes.
stage i686-emulated "$root/tools/i686/stage.sh" "$build" || true
# The same host test on the release's files as the package test signed them.
stage i686-signed-release env ZV_I686_BIN="$build/x86_64/package-signed/bin/x86" \
    "$root/tools/i686/stage.sh" "$build" || true
echo "=== test command wall time: $(( $(date +%s) - start )) s"
exit $status
