#!/usr/bin/env bash
# The i686 stage: the shipped 32-bit build, run for real. These machines run
# no 32-bit code natively, so Wine's 32-bit loader runs under qemu-user
# emulation (a binfmt_misc handler for i386 ELF programs) in a WoW64 prefix of
# its own, <build>/i686/wineprefix, apart from the x86_64 tree's prefix.
# Every Windows process takes most of a minute to start there, so the stage
# runs three: the unit tests in one program, the component's 32-bit
# regsvr32 beside it, then the host test against the reference service.
# The processes run with ldt_tls.so preloaded: qemu-user shares one
# descriptor table among the threads of a process, and without it a thread
# runs on another thread's data after a signal (tools/i686/README.md).
#
#   tools/i686/stage.sh [BUILD]     BUILD defaults to $ZV_BUILD_DIR or build/
#
# Needs root (binfmt_misc) and the trees built by tools/build.sh. Each step
# prints its name; the first one that fails ends the stage, non-zero, with a
# line that names it. The handler is registered only while the stage runs,
# unless it was there before.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-${ZV_BUILD_DIR:-$root/build}}")
tree=$build/i686
# ZV_I686_BIN: the folder with the ZVDLL.dll and ZVSoap.dll to run (default:
# the build tree's), e.g. an unpacked, signed release's bin/x86. With it the
# host test runs on those files, with the ZVSoap.dll beside ZVDLL.dll used
# side by side (it wins over the registered one, docs/integrating.md); the
# unit-test program, which tests the tree's code, and the registration are
# left out.
dll_dir=$(realpath -m "${ZV_I686_BIN:-$tree/module}")
component=$dll_dir/ZVSoap.dll
logs=$tree/i686-stage-bin
if [ -z "${ZV_I686_BIN:-}" ]; then
    component=$tree/soapclient/ZVSoap.dll
    logs=$tree/i686-stage
fi
export ZV_I686_DLL=$dll_dir/ZVDLL.dll
prefix=$tree/wineprefix
start=$(date +%s)
step=setup

elapsed() { echo $(( $(date +%s) - start )); }
begin() { step=$1; echo "=== i686 step: $1 ($(elapsed) s)"; }
fail() {
    echo "=== i686 stage FAILED at step '$step': $*" >&2
    exit 1
}
winpath() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }

# A gtest summary as "passed failed" from a log.
gtest_counts() {
    local passed failed
    passed=$(sed -n 's/.*\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$1" | tail -n1)
    failed=$(sed -n 's/.*\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below.*/\1/p' "$1" | tail -n1)
    echo "${passed:-0} ${failed:-0}"
}

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export ZV_I686_PREFIX=$prefix
# Seconds before one emulated process counts as hung (a normal one takes about one minute).
export ZV_I686_TIMEOUT=${ZV_I686_TIMEOUT:-900}
unit_filter=${ZV_I686_UNIT_FILTER:-*}

# One stage at a time on a machine: they share the handler.
exec 8>/tmp/zv-i686-stage.lock
flock -w 7200 8 || fail "another i686 stage kept /tmp/zv-i686-stage.lock for two hours"

# shellcheck source=tools/i686/binfmt.sh
. "$root/tools/i686/binfmt.sh"
finish() {
    # Wine's programs of this prefix end before the handler goes.
    if [ -f "$prefix/.zv-ready" ]; then
        WINEPREFIX=$prefix timeout 60 /usr/lib/wine/wineserver -w 2>/dev/null || true
    fi
    zv_binfmt_restore
    echo "=== i686 stage wall time: $(elapsed) s"
}
trap finish EXIT
mkdir -p "$logs"

begin "1/6 packages (wine, wine64, wine32:i386, qemu-user-static, gcc-multilib)"
missing=()
for p in wine wine64 wine32:i386 qemu-user-static gcc-multilib; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] ||
    fail "not installed: ${missing[*]} (tools/install-deps.sh adds the i386 architecture and installs them, as root)"
[ -x /usr/lib/wine/wine ] || fail "/usr/lib/wine/wine (Wine's 32-bit loader) is missing"
for f in "$tree/tests/i686/zv_unit_tests_all.exe" "$tree/tests/i686/zv_i686_host_tests.exe" \
         "$dll_dir/ZVDLL.dll" "$component" "$build/native/refservice/zv-refservice"; do
    [ -f "$f" ] || fail "$f is not built (tools/build.sh native i686)"
done

begin "2/6 qemu-i386 handler in binfmt_misc"
[ "$(id -u)" -eq 0 ] || fail "registering the handler needs root"
zv_binfmt_register || fail "the handler could not be registered (see above)"

begin "3/6 Wine's 32-bit loader under emulation, with its thread-data mend"
# qemu-user shares one descriptor table among the threads of a process;
# ldt_tls.so gives each thread descriptors of its own (tools/i686/ldt_tls.c).
export ZV_I686_LDT_TLS=$tree/ldt_tls
for arch in "-m32 i386-linux-gnu" "-m64 x86_64-linux-gnu"; do
    set -- $arch
    mkdir -p "$ZV_I686_LDT_TLS/lib/$2"
    gcc "$1" -O2 -Wall -Wextra -Werror -shared -fPIC -o "$ZV_I686_LDT_TLS/lib/$2/ldt_tls.so" \
        "$root/tools/i686/ldt_tls.c" -ldl -lpthread || fail "ldt_tls.so ($2) does not build"
done
preload="$ZV_I686_LDT_TLS/\$LIB/ldt_tls.so /usr/\$LIB/libgcc_s.so.1"
gcc -m32 -O2 -Wall -Wextra -Werror -pthread -o "$ZV_I686_LDT_TLS/ldt_tls_check" "$root/tools/i686/ldt_tls_check.c" ||
    fail "ldt_tls_check does not build"
"$ZV_I686_LDT_TLS/ldt_tls_check" | sed 's/$/ (without the mend)/'
LD_PRELOAD=$preload "$ZV_I686_LDT_TLS/ldt_tls_check" || fail "ldt_tls.so does not keep a thread on its own data"
version=$(LD_PRELOAD=$preload timeout 300 /usr/lib/wine/wine --version 2>&1) ||
    fail "/usr/lib/wine/wine does not start through the handler: $version"
echo "$version"

begin "4/6 WoW64 prefix $prefix"
if [ -f "$prefix/.zv-ready" ] && [ -f "$prefix/drive_c/windows/syswow64/kernel32.dll" ]; then
    echo "reusing the prefix"
else
    rm -rf "$prefix"
    mkdir -p "$prefix"
    # wine64's wineboot makes a 64-bit prefix with its 32-bit side; a 32-bit
    # only prefix (WINEARCH=win32) hangs in wineboot under emulation.
    LD_PRELOAD=$preload WINEPREFIX=$prefix timeout 1200 /usr/lib/wine/wine64 wineboot -i >"$logs/wineboot.log" 2>&1 ||
        fail "wineboot did not finish (exit $?); log: $logs/wineboot.log"
    WINEPREFIX=$prefix timeout 300 /usr/lib/wine/wineserver -w || true
    [ -f "$prefix/drive_c/windows/syswow64/kernel32.dll" ] ||
        fail "the prefix has no 32-bit side (drive_c/windows/syswow64); log: $logs/wineboot.log"
    touch "$prefix/.zv-ready"
    echo "created in $(elapsed) s since the stage began"
fi

# One emulated program, run once.
#   run NAME LOG verdict|exit COMMAND...
#     verdict: passes when the program exits 0, printed "=== verdict: exit 0"
#              and no test failed;
#     exit:    passes when the command exits 0.
run() {
    local name=$1 log=$2 kind=$3 rc passed failed
    shift 3
    "$@" >"$log" 2>&1
    rc=$?
    echo "--- $name: exit $rc" >>"$log"
    [ "$rc" -eq 0 ] || return 1
    [ "$kind" = verdict ] || return 0
    read -r passed failed < <(gtest_counts "$log")
    tr -d '\r' <"$log" | grep -qx '=== verdict: exit 0' && [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
}

begin "5/6 unit tests (one process) and the component's 32-bit regsvr32 beside them"
if [ -n "${ZV_I686_BIN:-}" ]; then
    echo "left out: the host test uses $dll_dir as it stands, its ZVSoap.dll side by side"
    unit_passed=0 unit_failed=0
else
    run regsvr32 "$logs/regsvr32.log" exit \
        "$root/tools/i686/wine32-run.sh" regsvr32 /s "$(winpath "$component")" &
    regsvr32_pid=$!
    # OANOCACHE=1: oleaut32's BSTR cache off, for the allocation counters.
    (cd "$tree/tests/i686" && OANOCACHE=1 run unit "$logs/unit.log" verdict \
        "$root/tools/i686/wine32-run.sh" zv_unit_tests_all.exe --gtest_brief=1 "--gtest_filter=$unit_filter")
    unit_rc=$?
    wait "$regsvr32_pid"
    regsvr32_rc=$?
    cat "$logs/unit.log" "$logs/regsvr32.log"
    read -r unit_passed unit_failed < <(gtest_counts "$logs/unit.log")
    echo "unit tests: $unit_passed passed, $unit_failed failed"
    [ "$unit_rc" -eq 0 ] || fail "the unit-test program failed; log: $logs/unit.log"
    [ "$regsvr32_rc" -eq 0 ] || fail "regsvr32 of ZVSoap.dll failed; log: $logs/regsvr32.log"
fi

begin "6/6 host test: the shipped DLL's decorated exports against the reference service"
run host "$logs/host.log" verdict \
    python3 "$root/tools/i686/host_test.py" --build "$build" --prefix "$prefix" --timeout "$ZV_I686_TIMEOUT"
host_rc=$?
cat "$logs/host.log"
read -r host_passed host_failed < <(gtest_counts "$logs/host.log")
[ "$host_rc" -eq 0 ] || fail "the host test failed; log: $logs/host.log"

step=done
echo "i686: $(( unit_passed + host_passed )) passed, $(( unit_failed + host_failed )) failed"
