#!/usr/bin/env python3
"""Turns the lines of tools/probe-windows-answers.c (Win32's own answers, run
under Wine) into the POSIX layer's tables. Called by gen-windows-answers.sh.

usage: windows-answers-to-tables.py ANSWERS OUTDIR
"""
import sys

BANNER = ("// Made by tools/gen-windows-answers.sh from the answers of the real calls\n"
          "// under Wine; do not edit.\n")


def read(path):
    decode, encode, spaces, default = {}, {}, {}, {}
    for line in open(path):
        f = line.split()
        if not f:
            continue
        if f[0] == "decode":
            decode.setdefault(int(f[1]), {})[f[2]] = (f[3] == "1", [int(x, 16) for x in f[4:]])
        elif f[0] == "encode":
            encode.setdefault(int(f[1]), {})[int(f[2], 16)] = (f[3] == "1", [int(x, 16) for x in f[4:]])
        elif f[0] == "space":
            spaces.setdefault(f[1], []).append(int(f[2], 16))
        elif f[0] == "default":
            default[int(f[1])] = int(f[2], 16)
    return decode, encode, spaces, default


def rows(items, per_line=8):
    out = []
    for i in range(0, len(items), per_line):
        out.append("    " + " ".join(items[i:i + per_line]))
    return "\n".join(out)


def encode_entries(encode):
    """The units that have bytes of their own (best fit included), sorted."""
    entries = []
    for unit in sorted(encode):
        used, out = encode[unit]
        if used:
            continue
        value = out[0] if len(out) == 1 else (out[0] << 8) | out[1]
        entries.append("{0x%04x, 0x%04x}," % (unit, value))
    return entries


def sbcs(cp, decode, encode, default, outdir):
    units = []
    for b in range(256):
        valid, out = decode["%02x" % b]
        assert len(out) == 1 and valid, (cp, b)
        units.append("0x%04x," % out[0])
    text = BANNER + "// Code page %d: every byte's unit, and the bytes of the units it has\n" % cp
    text += "// (its own and Windows' best fit); any other unit is the default character.\n"
    text += "const unsigned char kCp%dDefault = 0x%02x;\n" % (cp, default)
    text += "const char16_t kCp%dDecode[256] = {\n%s\n};\n" % (cp, rows(units))
    text += "const CodePageEntry kCp%dEncode[] = {\n%s\n};\n" % (cp, rows(encode_entries(encode), 4))
    open("%s/CodePage%d.inc" % (outdir, cp), "w").write(text)


def dbcs(cp, decode, encode, default, outdir):
    singles = []
    leads = []
    for b in range(256):
        valid, out = decode["%02x" % b]
        singles.append("{0x%04x, %d}," % (out[0], 1 if valid else 0))
        if "%02x00" % b in decode:
            leads.append(b)
    invalid = None
    pairs = []
    for lead in leads:
        for trail in range(1, 256):
            valid, out = decode["%02x%02x" % (lead, trail)]
            assert len(out) == 1, (lead, trail)
            if valid:
                pairs.append("{0x%02x%02x, 0x%04x}," % (lead, trail, out[0]))
            else:
                assert invalid in (None, out[0])
                invalid = out[0]
        # A lead byte before a zero is taken alone, and the zero after it.
        valid, out = decode["%02x00" % lead]
        assert not valid and out == [invalid, 0], lead
    text = BANNER + "// Code page %d: each single byte's unit (and whether it is valid), the\n" % cp
    text += "// valid pairs of a lead byte and a trail byte, sorted, and the bytes of the\n"
    text += "// units it has. A pair not listed is one unit kCp%dInvalid, invalid; a lead\n" % cp
    text += "// byte with nothing or a zero behind it is read alone, as its single entry.\n"
    text += "const unsigned char kCp%dDefault = 0x%02x;\n" % (cp, default)
    text += "const char16_t kCp%dInvalid = 0x%04x;\n" % (cp, invalid)
    text += "const unsigned char kCp%dLeads[] = {%s};\n" % (cp, ", ".join("0x%02x" % b for b in leads))
    text += "const SingleByteEntry kCp%dSingle[256] = {\n%s\n};\n" % (cp, rows(singles, 4))
    text += "const CodePageEntry kCp%dPairs[] = {\n%s\n};\n" % (cp, rows(pairs, 4))
    text += "const CodePageEntry kCp%dEncode[] = {\n%s\n};\n" % (cp, rows(encode_entries(encode), 4))
    open("%s/CodePage%d.inc" % (outdir, cp), "w").write(text)


def main():
    answers, outdir = sys.argv[1], sys.argv[2]
    decode, encode, spaces, default = read(answers)
    sbcs(1252, decode[1252], encode[1252], default[1252], outdir)
    dbcs(932, decode[932], encode[932], default[932], outdir)
    real, integer = spaces["wcstod"], spaces["wcstol"]
    assert real == integer, "wcstod and wcstol skip different spaces"
    text = BANNER + "// The units the Windows C runtime's wcstod and wcstol skip before a number.\n"
    text += "const char16_t kWindowsSpaces[] = {\n%s\n};\n" % rows(["0x%04x," % u for u in real])
    open("%s/WindowsSpaces.inc" % outdir, "w").write(text)


if __name__ == "__main__":
    main()
