#!/usr/bin/env bash
# Runs a Windows x86_64 program under wine64 in the build tree's private prefix.
# A missing prefix is made first (tools/wine-session.sh: a copy of
# ZV_WINEPREFIX_TEMPLATE when that is set, else booted), under a lock, so
# parallel tests share the work. The session the program runs in is the
# caller's business: see tools/wine-session.sh.
#   ZV_WINEPREFIX           prefix folder (required; the build sets it)
#   ZV_WINEPREFIX_TEMPLATE  prefix to copy when ZV_WINEPREFIX is missing
set -euo pipefail
: "${ZV_WINEPREFIX:?ZV_WINEPREFIX must name the private Wine prefix}"
export WINEPREFIX="$ZV_WINEPREFIX"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers: there is no network, and nothing here needs them.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/.zv-ready" ]; then
    "$(dirname "$0")/wine-session.sh" prefix
fi
exec /usr/lib/wine/wine64 "$@"
