#!/usr/bin/env python3
"""Cuts a small fixture from a real Wine system.reg: the header and the key
blocks under a few chosen paths, byte for byte, in the file's own order.

    tools/cut-fixture.py SRC/system.reg DST/system.reg

The chosen paths cover what the registry layer must get right on a real
file: the 32-bit and 64-bit views of Software (Wow6432Node), a #link key and
its target, long hex values wrapped over several lines, multi-strings,
expandable strings, binary time-zone records. Make SRC with
tools/make-wine-prefix.sh.
"""
import re
import sys

# Paths (as written in the file, escaped) whose block and subtree are kept.
KEEP = [
    r"Software\\Microsoft\\Windows\\CurrentVersion",          # the key itself only
    r"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion",
    r"Software\\Microsoft\\Windows NT\\CurrentVersion",
    r"Software\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion",
    r"Software\\Classes\\Wow6432Node\\AppId",                   # a #link
    r"Software\\Classes\\AppID\\{",                             # its target's subkeys
    r"Software\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones",
    r"Software\\Classes\\CLSID\\{",
    r"System\\CurrentControlSet\\Control\\Session Manager\\Environment",
    r"System\\CurrentControlSet\\Control\\Nls\\Codepage",
    r"Software\\Microsoft\\Cryptography\\OID\\EncodingType 0\\CryptDllImportPublicKeyInfoEx",
]
SUBTREE = {
    r"Software\\Classes\\Wow6432Node\\AppId",
    r"Software\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones",
}
LIMIT_PER_PATH = 60


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    data = open(sys.argv[1], "rb").read()
    # Blocks start at the blank line before a key line.
    starts = [m.start() for m in re.finditer(rb"\n\n\[", data)]
    header = data[: starts[0] + 1] if starts else data
    out = [header]
    counts = {}
    for i, start in enumerate(starts):
        end = starts[i + 1] if i + 1 < len(starts) else len(data)
        block = data[start + 1 : end + 1] if end < len(data) else data[start + 1 :]
        path = block[2 : block.index(b"]")].decode("ascii", "replace")
        for keep in KEEP:
            exact = path == keep
            below = path.startswith(keep + "\\\\") and keep in SUBTREE
            prefix = keep.endswith("{") and path.startswith(keep)
            if exact or below or prefix:
                counts[keep] = counts.get(keep, 0) + 1
                if counts[keep] <= LIMIT_PER_PATH:
                    out.append(block)
                break
    content = b"".join(out)
    if not content.endswith(b"\n"):
        content += b"\n"
    open(sys.argv[2], "wb").write(content)
    keys = content.count(b"\n[")
    print(f"{sys.argv[2]}: {len(content)} bytes, {keys} keys")


if __name__ == "__main__":
    main()
