#!/usr/bin/env bash
# Runs a 32-bit Windows program with Wine's 32-bit loader in the i686 tree's
# WoW64 prefix. The loader is an i386 program: it only starts while the
# qemu-i386 handler is registered (tools/i686/binfmt.sh), and each process
# takes about a minute to come up under emulation.
#   ZV_I686_PREFIX   the prefix folder (required; made by tools/i686/stage.sh)
#   ZV_I686_TIMEOUT  seconds before the program is stopped (default 1800)
#   ZV_I686_LDT_TLS  the folder with the thread-data mend built by the stage,
#                    <it>/lib/<multiarch>/ldt_tls.so (required)
set -euo pipefail
: "${ZV_I686_PREFIX:?ZV_I686_PREFIX must name the i686 Wine prefix}"
if [ ! -f "$ZV_I686_PREFIX/.zv-ready" ]; then
    echo "wine32-run: $ZV_I686_PREFIX is not a finished prefix (run tools/i686/stage.sh)" >&2
    exit 125
fi
: "${ZV_I686_LDT_TLS:?ZV_I686_LDT_TLS must name the folder of ldt_tls.so (tools/i686/stage.sh builds it)}"
if [ ! -f "$ZV_I686_LDT_TLS/lib/i386-linux-gnu/ldt_tls.so" ]; then
    echo "wine32-run: $ZV_I686_LDT_TLS/lib/i386-linux-gnu/ldt_tls.so is not built (run tools/i686/stage.sh)" >&2
    exit 125
fi
if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    echo "wine32-run: no qemu-i386 handler is registered; 32-bit programs cannot start" >&2
    exit 125
fi
export WINEPREFIX="$ZV_I686_PREFIX"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
# glibc loads libgcc_s when a thread ends (pthread_exit unwinds). Inside the
# emulated Wine process that late dlopen fails, and every thread exit then
# aborts the process ("libgcc_s.so.1 must be installed for pthread_exit to
# work"). Loaded up front, it is simply there. ldt_tls.so gives each thread
# descriptors of its own for its thread data (tools/i686/ldt_tls.c); without
# it the threads of an emulated process end up on each other's data. $LIB
# picks the library of each process's own architecture (Wine's 64-bit
# helpers get the 64-bit ones; that ldt_tls.so is empty).
export LD_PRELOAD="$ZV_I686_LDT_TLS/\$LIB/ldt_tls.so /usr/\$LIB/libgcc_s.so.1${LD_PRELOAD:+ $LD_PRELOAD}"
# timeout sends TERM to the loader; --kill-after makes sure it goes.
exec timeout --kill-after=30 "${ZV_I686_TIMEOUT:-1800}" /usr/lib/wine/wine "$@"
