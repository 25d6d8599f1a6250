#!/bin/sh
# Remakes the layer's tables of Windows' answers from the real calls: builds
# tools/probe-windows-answers.c with MinGW, runs it under Wine in a fresh
# prefix, and turns its lines into platform/posix/CodePage1252.inc,
# platform/posix/CodePage932.inc and platform/posix/WindowsSpaces.inc.
#
#   tools/gen-windows-answers.sh            writes the three files
#   tools/gen-windows-answers.sh --raw F    also keeps the probe's lines in F
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
raw=
if [ "${1:-}" = "--raw" ]; then
    raw=$2
fi
work=$(mktemp -d)
trap 'WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
# Without MinGW's C99 replacements: wcstod must be the runtime's own.
i686-w64-mingw32-gcc -D__USE_MINGW_ANSI_STDIO=0 -O1 -Wall -o "$work/probe.exe" \
    "$here/tools/probe-windows-answers.c"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineboot -i >/dev/null 2>&1
wine "$work/probe.exe" spaces 1252 932 real mutex > "$work/answers.txt"
[ -n "$raw" ] && cp "$work/answers.txt" "$raw"
python3 "$here/tools/windows-answers-to-tables.py" "$work/answers.txt" "$here/platform/posix"
