#!/bin/sh
# Screenshots of the dialog as users see it, for people to look at (the tests
# do not compare pictures): both builds, English and Japanese, framed by a
# real window manager (openbox with the window tests' configuration and
# theme, tests/window/openbox).
#
#   tools/screenshots.sh [LINUX-PROGRAM] [WINDOWS-PROGRAM] [OUTDIR]
#
# Writes OUTDIR/{linux,windows}-{en,ja}.png. Each shot runs on a fresh prefix
# (an empty one for Linux, a copy of build/wine-template for Wine), so the
# add-in box is unchecked and enabled and the note shows. The Japanese shots
# use a ja_JP locale made here with localedef (Wine needs one to choose the
# Japanese template). The Windows shots are left out when the .exe or wine
# is missing. Needs Xvfb, openbox, xdotool and imagemagick (make deps).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
linux=${1:-build/app/quorvex-office-settings}
windows=${2:-build-windows/app/quorvex-office-settings.exe}
out=${3:-screenshots}
template=${QUORVEX_WINE_TEMPLATE:-$here/build/wine-template}
mkdir -p "$out"
work=$(mktemp -d)
xvfb=
openbox=
cleanup() {
    [ -n "$openbox" ] && kill "$openbox" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 800x500x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n 1 "$work/display")"
XDG_DATA_HOME="$here/tests/window/openbox" XDG_CONFIG_HOME="$work/no-config" \
    openbox --config-file "$here/tests/window/openbox/rc.xml" >/dev/null 2>&1 &
openbox=$!
sleep 0.5

mkdir -p "$work/locales"
localedef -i ja_JP -f UTF-8 "$work/locales/ja_JP.UTF-8" >/dev/null 2>&1 || true
export LOCPATH="$work/locales" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# The window's rectangle with the frame openbox drew around it, as
# WIDTHxHEIGHT+X+Y for import.
framed_geometry() {
    { xwininfo -id "$1"; xprop -id "$1" _NET_FRAME_EXTENTS; } | awk '
        /Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4}
        /Width:/ {w = $2} /Height:/ {h = $2}
        /_NET_FRAME_EXTENTS/ {gsub(",", ""); l = $3; r = $4; t = $5; b = $6}
        END {printf "%dx%d+%d+%d\n", w + l + r, h + t + b, x - l, y - t}'
}

# shoot NAME LANG pid|name COMMAND...: runs the command, waits for its
# window (found by the process id, or for Wine by the caption's start),
# grabs it with its frame, presses Escape.
shoot() {
    shot_name=$1
    shot_lang=$2
    shot_find=$3
    shift 3
    LANG=$shot_lang "$@" >/dev/null 2>&1 &
    shot_pid=$!
    if [ "$shot_find" = pid ]; then
        shot_window=$(xdotool search --sync --onlyvisible --pid $shot_pid | head -n 1)
    else
        shot_window=$(xdotool search --sync --onlyvisible --name '^Quorvex Microsoft Office' | head -n 1)
    fi
    sleep 1
    import -window root -crop "$(framed_geometry "$shot_window")" +repage "$out/$shot_name.png"
    xdotool windowactivate --sync "$shot_window" key Escape
    wait $shot_pid || true
    echo "$out/$shot_name.png"
}

for lang in en ja; do
    locale=en_US.UTF-8
    [ $lang = ja ] && locale=ja_JP.UTF-8
    mkdir -p "$work/prefix-linux-$lang"
    WINEPREFIX="$work/prefix-linux-$lang" shoot "linux-$lang" $locale pid "$linux"
    if [ -f "$windows" ] && command -v wine >/dev/null 2>&1 && [ -f "$template/.made-by-wineboot" ]; then
        cp -a "$template" "$work/prefix-windows-$lang"
        WINEPREFIX="$work/prefix-windows-$lang" shoot "windows-$lang" $locale name wine "$windows"
        WINEPREFIX="$work/prefix-windows-$lang" wineserver -k 2>/dev/null || true
    fi
done
