#!/usr/bin/env bash
# A Wine session of our own for one prefix: a persistent wineserver and the
# prefix's services, started from this script with no standard handles of
# the caller's, so that nothing a test harness reads is inherited by them.
#
#   wine-session.sh prefix  the prefix exists (no session is started)
#   wine-session.sh start   the prefix exists and its session runs
#   wine-session.sh fresh   the prefix is made anew (a copy of the template
#                           when one is named), then start
#   wine-session.sh stop    the session this script started ends
#
#   ZV_WINEPREFIX           the prefix (required)
#   ZV_WINEPREFIX_TEMPLATE  a prefix to copy instead of booting a new one
#
# Without a session of its own, the first Wine program of a new wineserver
# session starts services.exe and winedevice.exe, which inherit that
# program's output: a harness reading it waits until they leave, and every
# wineserver that ends between two programs and starts again for the next
# is one more chance for a program to meet a server on its way out. A
# session started here lasts until `stop`, which ends the wineserver that it
# started (by the pid it recorded) and with it the session's processes.
set -euo pipefail
: "${ZV_WINEPREFIX:?ZV_WINEPREFIX must name the private Wine prefix}"
prefix=$ZV_WINEPREFIX
template=${ZV_WINEPREFIX_TEMPLATE:-}
WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

fail() { echo "wine-session: $*" >&2; exit 1; }

# The pid of the running wineserver that this script started for the
# prefix, or nothing.
session_pid() {
    local file=$1/.zv-session pid
    [ -f "$file" ] || return 0
    pid=$(<"$file")
    if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "${WINESERVER##*/}" ] &&
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$1"; then
        echo "$pid"
    fi
}

# Boots a new prefix with wineboot (seconds to minutes, by machine).
boot_prefix() {
    local p=$1
    mkdir -p "$p"
    # No lock descriptor of ours goes to the processes that Wine starts.
    WINEPREFIX=$p "$WINE64" wineboot -i </dev/null >"$p.boot.log" 2>&1 8>&- 9>&- ||
        fail "wineboot -i failed for $p (exit $?); its output is in $p.boot.log"
    WINEPREFIX=$p "$WINESERVER" -w </dev/null >/dev/null 2>&1 8>&- 9>&- || true
    touch "$p/.zv-ready"
}

# Copies a prefix. The system folders (1.2 GB of DLLs that Wine installs
# once and only reads afterwards) are hard links to the template's files;
# everything else, the registry and the user's folders among it, is copied.
copy_prefix() {
    local from=$1 to=$2 d
    local shared=(drive_c/windows/system32 drive_c/windows/syswow64 drive_c/windows/winsxs)
    rm -rf "$to"
    mkdir -p "$to"
    tar -C "$from" "${shared[@]/#/--exclude=./}" -cf - . | tar -C "$to" -xpf - ||
        fail "copying $from to $to failed"
    for d in "${shared[@]}"; do
        [ -d "$from/$d" ] || continue
        cp -al "$from/$d" "$to/$d" || fail "linking $from/$d into $to failed"
    done
}

# The prefix exists and is ready: made under its lock, by copying the
# template (which is made first when it is missing) or by booting.
ensure_prefix() {
    local p=$1 t=$2
    [ -f "$p/.zv-ready" ] && return 0
    mkdir -p "$(dirname "$p")"
    (
        flock 9
        [ -f "$p/.zv-ready" ] && exit 0
        rm -rf "$p"
        if [ -n "$t" ] && [ "$t" != "$p" ]; then
            ensure_prefix "$t" ""
            (
                flock 8
                # The template's own session, if any, must not be writing its
                # registry files while they are copied.
                [ -z "$(session_pid "$t")" ] ||
                    fail "the template $t has a running session; stop it before copying"
                copy_prefix "$t" "$p.copy"
            ) 8>"$t.lock"
            rm -f "$p.copy/.zv-session"
            mv "$p.copy" "$p"
        else
            boot_prefix "$p"
        fi
    ) 9>"$p.lock"
}

# The pid of a running wineserver of the prefix, whoever started it.
server_of() {
    local pid
    for pid in $(pgrep -x "${WINESERVER##*/}"); do
        if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$1"; then
            echo "$pid"
            return
        fi
    done
}

start_session() {
    local p=$1 pid rc=0
    (
        flock 9
        [ -z "$(session_pid "$p")" ] || exit 0
        # -p: the server stays until stopped, also while no program runs.
        # It returns once the server listens (exit 2: another server has
        # the prefix already). Neither it nor the first program gets the
        # lock's descriptor, which would hold the lock as long as they run.
        WINEPREFIX=$p "$WINESERVER" -p </dev/null >/dev/null 2>&1 9>&- || rc=$?
        [ $rc -eq 0 ] || fail "wineserver -p for $p exited with $rc (2: a server of another session has the prefix)"
        pid=$(server_of "$p")
        [ -n "$pid" ] || fail "the wineserver of $p ended as soon as it started"
        echo "$pid" >"$p/.zv-session"
        # The session's first program starts the services; it has no
        # handles of ours to give them.
        WINEPREFIX=$p "$WINE64" cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&- ||
            fail "the first program of the session in $p failed (exit $?)"
        [ -n "$(session_pid "$p")" ] || fail "the wineserver of $p (pid $pid) has ended"
    ) 9>"$p.lock"
}

stop_session() {
    local p=$1 pid i
    pid=$(session_pid "$p")
    rm -f "$p/.zv-session"
    [ -n "$pid" ] || return 0
    # The server ends the session's processes, then itself. (A server ended
    # by a signal leaves services.exe and winedevice.exe behind.)
    WINEPREFIX=$p "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    for i in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

case "${1:-}" in
    prefix)
        ensure_prefix "$prefix" "$template"
        ;;
    start)
        ensure_prefix "$prefix" "$template"
        start_session "$prefix"
        ;;
    fresh)
        stop_session "$prefix"
        rm -f "$prefix/.zv-ready"
        ensure_prefix "$prefix" "$template"
        start_session "$prefix"
        ;;
    stop)
        stop_session "$prefix"
        ;;
    *)
        echo "usage: wine-session.sh prefix|start|fresh|stop" >&2
        exit 2
        ;;
esac
