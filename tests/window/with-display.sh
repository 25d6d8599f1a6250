#!/bin/sh
# Runs a command with an X display of its own: a fresh Xvfb on the first
# free display number, stopped when the command ends; its exit status is the
# command's.
#
#   tests/window/with-display.sh COMMAND [ARGUMENT...]
set -eu
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true; rm -rf "$work"' EXIT
# Bounded: Xvfb writes its number within a second or two, or has failed.
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 $server 2>/dev/null || break
    sleep 0.05
done
[ -s "$work/display" ] || { echo "$0: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
status=0
"$@" || status=$?
exit $status
