#!/bin/sh
# Pictures of the Windows installer's welcome and folder pages, and of the
# uninstaller's confirmation page, in English and Japanese under Wine and
# Xvfb, for people to look at: the silent mode that the tests use shows no
# page. NSIS's Japanese pages ask for MS P Gothic, which Wine lacks: its
# fallback is the monospaced IPAGothic, whose wider glyphs cut the stock
# strings ("インストール(I" on the default button). As for the dialog's
# tests, Wine's font replacement puts the nearest in metrics, IPAPGothic
# (fonts-ipafont-gothic), in its place.
#
#   tools/installer-screenshots.sh [SETUP.exe] [OUTDIR]
#
# Each shot runs on a fresh copy of build/wine-template (make test makes it).
# Needs wine, Xvfb, xdotool and imagemagick (make deps).
set -eu
setup=$(readlink -f "${1:-$(ls -t build-windows/packaging/windows/*-setup.exe | head -n 1)}")
out=${2:-screenshots}
template=$(readlink -f build/wine-template)
[ -f "$template/.made-by-wineboot" ] || { echo "$0: no $template (make test makes it)" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
    for prefix in "$work"/prefix-*; do
        [ -d "$prefix" ] && WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    done
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
while [ ! -s "$work/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

for lang in en_US.UTF-8 ja_JP.UTF-8; do
    prefix="$work/prefix-$lang"
    cp -a "$template" "$prefix"
    for face in 'ＭＳ Ｐゴシック' 'MS PGothic'; do
        WINEPREFIX="$prefix" wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d IPAPGothic /f \
            >/dev/null 2>&1
    done
    WINEPREFIX="$prefix" LANG=$lang LC_ALL=$lang wine "$setup" &
    pid=$!
    window=$(xdotool search --sync --onlyvisible --pid $pid 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] || window=$(xdotool search --sync --onlyvisible --name 'Quorvex' | head -n 1)
    sleep 1
    import -window "$window" "$out/installer-${lang%%.*}-welcome.png"
    echo "$out/installer-${lang%%.*}-welcome.png"
    # Next: the folder page, with the default button "Install".
    xdotool windowfocus --sync "$window" key Return
    sleep 2
    import -window "$window" "$out/installer-${lang%%.*}-folder.png"
    echo "$out/installer-${lang%%.*}-folder.png"
    WINEPREFIX="$prefix" wineserver -k
    wait $pid 2>/dev/null || true
    # Installed silently, then the uninstaller's first page (its label
    # "アンインストール元:" was the other cut string). The uninstaller runs a
    # copy of itself from the temporary folder: its window is found by name.
    WINEPREFIX="$prefix" LANG=$lang LC_ALL=$lang wine "$setup" /S
    WINEPREFIX="$prefix" LANG=$lang LC_ALL=$lang \
        wine 'C:\Program Files (x86)\Quorvex Microsoft Office Setting\uninst.exe' &
    pid=$!
    window=$(xdotool search --sync --onlyvisible --name 'Quorvex' | head -n 1)
    sleep 1
    import -window "$window" "$out/uninstaller-${lang%%.*}-confirm.png"
    echo "$out/uninstaller-${lang%%.*}-confirm.png"
    WINEPREFIX="$prefix" wineserver -k
    wait $pid 2>/dev/null || true
done
