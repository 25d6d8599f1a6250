#!/bin/sh
# Copies a prefix made by wineboot (tools/make-wine-prefix.sh) for a test or
# a run of the suites:
#
#   tools/copy-wine-prefix.sh TEMPLATE DIR
#
# Wine's libraries, programs and code pages in drive_c/windows (nearly all
# of the prefix's 1.3 GB) are hard links to the template's: Wine replaces
# them only when it updates the prefix. Every other file is a copy of its
# own: the hive files, the .ini files and the rest are rewritten in place by
# Wine or by the tests.
#
# The copy keeps .update-timestamp: without it, the first Wine program on the
# copy runs `wineboot --update`, which writes every library again in place,
# through the links, into the template.
set -eu
if [ $# -ne 2 ]; then
    echo "usage: $0 TEMPLATE DIR" >&2
    exit 2
fi
template=$1
dir=$2
if [ ! -f "$template/.made-by-wineboot" ] || [ ! -f "$template/.update-timestamp" ]; then
    echo "$0: $template is not a finished prefix made by wineboot" >&2
    exit 1
fi
if [ -e "$dir" ]; then
    echo "$0: $dir is there already" >&2
    exit 1
fi
cp -a --link "$template" "$dir"
# Each file that is not one of Wine's binaries gets a copy of its own.
find "$dir" -type f -links +1 ! \( -path "$dir/drive_c/windows/*" \( -name '*.dll' -o -name '*.exe' \
    -o -name '*.drv' -o -name '*.sys' -o -name '*.nls' -o -name '*.ocx' -o -name '*.acm' -o -name '*.cpl' \
    -o -name '*.tlb' -o -name '*.ax' -o -name '*.ds' -o -name '*.vxd' -o -name '*.com' \) \) \
    -exec sh -c 'for f; do cp -p "$f" "$f.own" && mv -f "$f.own" "$f"; done' sh {} +
