#!/bin/sh
# Checks that a build of quorvex-office-settings.exe is a 32-bit (i386) Windows
# GUI program carrying its resources: dialog 102 in English and Japanese,
# icon group 128 with three images, the version in both languages, the
# manifest.
#
#   tools/check-windows-exe.sh build-windows/app/quorvex-office-settings.exe
set -eu
exe=$1
[ -f "$exe" ] || { echo "$exe: missing (make windows builds it)" >&2; exit 77; }
fail() { echo "$exe: $*" >&2; exit 1; }

file "$exe" | grep -q 'PE32 executable (GUI) Intel 80386' || fail "not a PE32 i386 GUI program: $(file -b "$exe")"
rc=$(i686-w64-mingw32-windres -i "$exe" -O rc 2>/dev/null | tr -d '\r')
# Each resource as "language|resource line".
entries=$(printf '%s\n' "$rc" | awk '/^LANGUAGE/ {lang=$0; next} /^[0-9]+ / {print lang "|" $0}')
expect() {
    printf '%s\n' "$entries" | grep -q -- "$1" || fail "no $2"
}
expect '^LANGUAGE 9, 1|102 DIALOGEX 0, 0, 179, 67' 'English dialog 102'
expect '^LANGUAGE 17, 1|102 DIALOGEX 0, 0, 179, 67' 'Japanese dialog 102'
expect '^LANGUAGE 0, 0|128 14 ' 'icon group 128'
for image in 1 2 3; do
    expect "^LANGUAGE 0, 0|$image 3 " "icon image $image"
done
expect '^LANGUAGE 9, 1|1 VERSIONINFO' 'English version'
expect '^LANGUAGE 17, 1|1 VERSIONINFO' 'Japanese version'
expect '^LANGUAGE 9, 1|1 24 ' 'manifest'
echo "$exe: PE32 i386 GUI program with dialog 102 (1033, 1041), icon group 128, version (1033, 1041), manifest"
