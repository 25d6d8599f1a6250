#!/bin/sh
# A prefix held by a running wineserver, for the suites that run through the
# registry bridge:
#
#   tools/wine-live-prefix.sh start TEMPLATE DIR   copies the prefix made by
#                                                  wineboot to DIR (with
#                                                  copy-wine-prefix.sh) and starts a
#                                                  persistent server on it
#   tools/wine-live-prefix.sh stop DIR             ends the server of a prefix
#                                                  (this one or any other),
#                                                  waits for it to save,
#                                                  removes DIR and its server
#                                                  folders
set -eu
export WINEDEBUG=-all

# Ends the server of the prefix DIR, waits for it to save, and removes DIR
# with the server folders that name it (server-DEV-INODE, holding the lock
# file Wine leaves): in Debian's base that the prefix's `wineserver` file
# names, in the runtime folder, and in upstream Wine's /tmp/.wine-UID.
remove_prefix() {
    WINEPREFIX="$1" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$1" wineserver -w >/dev/null 2>&1 || true
    # Wine writes both numbers in lowercase hex (a 64-bit inode's two halves
    # give the same digits as the whole).
    folder=$(stat -L -c '%d %i' "$1" 2>/dev/null | { read -r dev ino && printf 'server-%x-%x' "$dev" "$ino"; }) || folder=
    if [ -n "$folder" ]; then
        uid=$(id -u)
        base=$(cat "$1/wineserver" 2>/dev/null || true)
        for place in ${base:+"${TMPDIR:-/tmp}/$base" "/tmp/$base"} "/run/user/$uid/wine" "/tmp/.wine-$uid"; do
            rm -f "$place/$folder/lock" 2>/dev/null || true
            rmdir "$place/$folder" 2>/dev/null || true
        done
    fi
    rm -rf "$1"
}
case "${1:-}" in
start)
    [ $# -eq 3 ] || { echo "usage: $0 start TEMPLATE DIR" >&2; exit 2; }
    template=$2 dir=$3
    if ! command -v wineserver >/dev/null 2>&1 || [ ! -f "$template/.made-by-wineboot" ]; then
        echo "$0: no wine or no prefix made by wineboot in $template" >&2
        exit 77 # "skipped", for ctest
    fi
    if [ -d "$dir" ]; then
        remove_prefix "$dir"
    fi
    "$(dirname "$0")/copy-wine-prefix.sh" "$template" "$dir"
    # -p: the server stays up with no Windows program, until -k.
    # Its output must not hold the caller's pipes open.
    WINEPREFIX="$dir" wineserver -p </dev/null >/dev/null 2>&1
    ;;
stop)
    [ $# -eq 2 ] || { echo "usage: $0 stop DIR" >&2; exit 2; }
    remove_prefix "$2"
    ;;
*)
    echo "usage: $0 start TEMPLATE DIR | stop DIR" >&2
    exit 2
    ;;
esac
