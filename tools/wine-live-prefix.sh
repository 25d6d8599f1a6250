#!/bin/sh
# A prefix held by a running wineserver, for the suites that run through the
# registry bridge:
#
#   tools/wine-live-prefix.sh start TEMPLATE DIR   copies the prefix made by
#                                                  wineboot to DIR (with
#                                                  copy-wine-prefix.sh) and starts a
#                                                  persistent server on it
#   tools/wine-live-prefix.sh stop DIR             ends the server, waits for it
#                                                  to save, removes DIR
set -eu
export WINEDEBUG=-all
case "${1:-}" in
start)
    [ $# -eq 3 ] || { echo "usage: $0 start TEMPLATE DIR" >&2; exit 2; }
    template=$2 dir=$3
    if ! command -v wineserver >/dev/null 2>&1 || [ ! -f "$template/.made-by-wineboot" ]; then
        echo "$0: no wine or no prefix made by wineboot in $template" >&2
        exit 77 # "skipped", for ctest
    fi
    if [ -d "$dir" ]; then
        WINEPREFIX="$dir" wineserver -k >/dev/null 2>&1 || true
        WINEPREFIX="$dir" wineserver -w >/dev/null 2>&1 || true
        rm -rf "$dir"
    fi
    "$(dirname "$0")/copy-wine-prefix.sh" "$template" "$dir"
    # -p: the server stays up with no Windows program, until -k.
    # Its output must not hold the caller's pipes open.
    WINEPREFIX="$dir" wineserver -p </dev/null >/dev/null 2>&1
    ;;
stop)
    [ $# -eq 2 ] || { echo "usage: $0 stop DIR" >&2; exit 2; }
    dir=$2
    WINEPREFIX="$dir" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$dir" wineserver -w >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
*)
    echo "usage: $0 start TEMPLATE DIR | stop DIR" >&2
    exit 2
    ;;
esac
