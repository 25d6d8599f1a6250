#!/bin/sh
# Screenshots of the dialog in English and Japanese under Xvfb, for people to
# look at (the tests do not compare pictures).
#
#   tools/screenshots.sh [PROGRAM] [OUTDIR]
#
# Each shot runs on a fresh empty prefix, so the add-in box is unchecked and
# enabled and the note shows. Needs Xvfb, xdotool and imagemagick (make deps).
set -eu
program=${1:-build/app/quorvex-office-settings}
out=${2:-screenshots}
mkdir -p "$out"
work=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT

Xvfb -displayfd 3 -screen 0 640x400x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
while [ ! -s "$work/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

for lang in en_US.UTF-8 ja_JP.UTF-8; do
    mkdir -p "$work/prefix-$lang"
    WINEPREFIX="$work/prefix-$lang" LANG=$lang "$program" &
    pid=$!
    window=$(xdotool search --sync --onlyvisible --pid $pid | head -n 1)
    sleep 0.5
    import -window "$window" "$out/dialog-${lang%%.*}.png"
    xdotool windowfocus --sync "$window" key Escape
    wait $pid || true
    echo "$out/dialog-${lang%%.*}.png"
done
