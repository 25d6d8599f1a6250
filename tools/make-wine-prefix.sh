#!/bin/sh
# Makes a Wine prefix with Wine itself, for tests and fixtures.
#
#   tools/make-wine-prefix.sh DIR            a fresh prefix made by wineboot
#   tools/make-wine-prefix.sh --office DIR   the same, plus the Office keys the
#                                            settings utility reads, written by
#                                            `wine reg add`
#   tools/make-wine-prefix.sh --win32 DIR    a 32-bit prefix (WINEARCH=win32)
#
# DIR is made once: when it already holds a finished prefix it is kept, so
# several test runs share one wineboot. Concurrent callers wait for the one
# making it. Mono and Gecko are not installed (no download, no dialog).
set -eu

office=0
arch=win64
if [ "${1:-}" = "--office" ]; then
    office=1
    shift
elif [ "${1:-}" = "--win32" ]; then
    arch=win32
    shift
fi
if [ $# -ne 1 ]; then
    echo "usage: $0 [--office] DIR" >&2
    exit 2
fi
dir=$1
if ! command -v wine >/dev/null 2>&1 || ! command -v wineserver >/dev/null 2>&1; then
    echo "$0: wine is not installed (make deps installs it)" >&2
    exit 77 # "skipped", for ctest
fi

mkdir -p "$(dirname "$dir")"
exec 9>"$dir.lock"
flock 9
if [ -f "$dir/.made-by-wineboot" ]; then
    exit 0
fi

work="$dir.work.$$"
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$work" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=$arch
# No display is needed: wineboot makes the prefix without windows.
unset DISPLAY WAYLAND_DISPLAY
# Wine's programs do not get the lock's descriptor (9>&-): one that lingers
# (a winedevice.exe that outlived its server was seen) would hold the lock
# and leave every later caller waiting.
wineboot -i 9>&- >/dev/null 2>&1 || { echo "$0: wineboot failed" >&2; rm -rf "$work"; exit 1; }
if [ $office -eq 1 ]; then
    wine reg add 'HKCU\Software\Microsoft\Office\15.0\Common\Graphics' \
        /v DisableAnimations /t REG_DWORD /d 1 /f 9>&- >/dev/null 2>&1
    wine reg add 'HKLM\Software\Microsoft\Office\Excel\Addins\MarbrookOfficePlugIn.DravoAddIn' \
        /v LoadBehavior /t REG_DWORD /d 3 /f /reg:32 9>&- >/dev/null 2>&1
fi
# The server writes the registry files when it exits.
wineserver -k 9>&- >/dev/null 2>&1 || true
wineserver -w 9>&- >/dev/null 2>&1 || true
# A winedevice.exe may outlive its server, blocked for good: what still works
# in a folder of the prefix (Wine keeps each process in its Windows current
# folder) is ended.
for process in /proc/[0-9]*; do
    case "$(readlink "$process/cwd" 2>/dev/null)" in
    "$work"/*) kill -9 "${process#/proc/}" 2>/dev/null || true ;;
    esac
done
# The copies of the prefix share its binaries through hard links and rely
# on this stamp to keep Wine from updating them in place
# (tools/copy-wine-prefix.sh).
if [ ! -f "$work/.update-timestamp" ]; then
    echo "$0: wineboot left no .update-timestamp" >&2
    rm -rf "$work"
    exit 1
fi
touch "$work/.made-by-wineboot"
rm -rf "$dir"
mv "$work" "$dir"
