#!/usr/bin/env python3
"""Draws the program's icon and writes it as a Windows .ico with the three
images icon group 128 holds: 32x32 and 16x16 with 16 colours, 32x32 with 256;
as a PNG of any size for the desktop's larger icons; or as an SVG of the
same design for the scalable one.

    tools/gen-icon.py app/res/QuorvexOfficeSettings.ico
    tools/gen-icon.py --png SIZE out.png
    tools/gen-icon.py --svg out.svg

The mark: a blue disc holding a white ring with a short tail, a "Q". Edges
are sampled 4x4 per pixel; the 16-colour images round the coverage to the
nearest of the blues, greys and white of the standard palette (its other
colours, teal above all, are no blend of blue and white), the others blend.
Small sizes get a tail at least a pixel and a half wide, so that the Q
keeps it.
"""
import math
import struct
import sys
import zlib

# The standard 16-colour palette, as (r, g, b).
VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
       (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
       (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLUE = (0, 40, 160)
WHITE = (255, 255, 255)


DISC, RING_IN, RING_OUT = 0.48, 0.17, 0.29
TAIL_FROM, TAIL_TO, TAIL_HALF_WIDTH = -0.06, 0.18, 0.055
# The VGA colours a blend of the blue disc and the white ring may round to.
VGA_BLENDS = [VGA[i] for i in (4, 12, 8, 7, 15)]


def tail_half_width(size):
    return max(TAIL_HALF_WIDTH, 0.75 / size)


def shade(u, v, size=256):
    """The colour at (u, v) in a unit square, or None outside the mark."""
    x, y = u - 0.5, v - 0.5
    r = math.hypot(x, y)
    if r > DISC:
        return None
    ring = RING_IN <= r <= RING_OUT
    # The tail: a bar from the ring's lower right towards the corner.
    tx, ty = x - 0.16, y - 0.16
    along = (tx + ty) / math.sqrt(2)
    across = (tx - ty) / math.sqrt(2)
    tail = TAIL_FROM <= along <= TAIL_TO and abs(across) <= tail_half_width(size)
    return WHITE if ring or tail else BLUE


def render(size):
    """Per pixel: (coverage 0..1, mean colour)."""
    n = 4
    pixels = []
    for py in range(size):
        row = []
        for px in range(size):
            hits, acc = 0, [0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    c = shade((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size, size)
                    if c:
                        hits += 1
                        acc = [a + b for a, b in zip(acc, c)]
            cover = hits / (n * n)
            row.append((cover, tuple(a // hits for a in acc) if hits else (0, 0, 0)))
        pixels.append(row)
    return pixels


def nearest(colour, palette):
    return min(range(len(palette)),
               key=lambda i: sum((a - b) ** 2 for a, b in zip(colour, palette[i])))


def dib(size, bits):
    """A BITMAPINFOHEADER image as icons store it: palette, colour rows and
    the AND mask, bottom row first, each row padded to 4 bytes."""
    pixels = render(size)
    if bits == 4:
        palette = VGA
    else:
        # Blends of blue and white, then the 16 standard colours.
        palette = [tuple(int(b + (w - b) * i / 63) for b, w in zip(BLUE, WHITE)) for i in range(64)]
        palette += VGA + [(0, 0, 0)] * (256 - 64 - 16)
    # Windows paints an icon as AND mask, then XOR colour: where the mask
    # lets the background through, the colour must be black, or it tints the
    # background (index 0 of the 256-colour palette is the blue of the disc).
    transparent = palette.index((0, 0, 0))
    indices, mask = [], []
    for row in pixels:
        irow, mrow = [], []
        for cover, colour in row:
            opaque = cover >= 0.5
            mrow.append(0 if opaque else 1)
            if not opaque:
                irow.append(transparent)
            elif bits == 4:
                irow.append(palette.index(VGA_BLENDS[nearest(colour, VGA_BLENDS)]))
            else:
                irow.append(nearest(colour, palette))
        indices.append(irow)
        mask.append(mrow)

    def pad(data):
        return data + b"\0" * (-len(data) % 4)

    colour_rows = b""
    mask_rows = b""
    for irow, mrow in zip(reversed(indices), reversed(mask)):
        if bits == 4:
            packed = bytes((irow[i] << 4) | irow[i + 1] for i in range(0, size, 2))
        else:
            packed = bytes(irow)
        colour_rows += pad(packed)
        mbytes = bytes(sum(mrow[i + k] << (7 - k) for k in range(8)) for i in range(0, size, 8))
        mask_rows += pad(mbytes)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0,
                         len(colour_rows) + len(mask_rows), 0, 0, len(palette), 0)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return header + table + colour_rows + mask_rows


def png(size):
    """An RGBA PNG: the blended colour, the coverage as alpha."""
    raw = b""
    for row in render(size):
        raw += b"\0" + b"".join(bytes(colour) + bytes([round(cover * 255)]) for cover, colour in row)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def svg():
    """The same disc, ring and tail in a 256 x 256 view."""
    scale = 256
    c = 0.5 * scale
    ring_mid, ring_width = (RING_IN + RING_OUT) / 2 * scale, (RING_OUT - RING_IN) * scale
    # The tail's corners: along the diagonal from (0.16, 0.16) off the centre.
    d = 1 / math.sqrt(2)
    corners = []
    for along, across in ((TAIL_FROM, -TAIL_HALF_WIDTH), (TAIL_TO, -TAIL_HALF_WIDTH),
                          (TAIL_TO, TAIL_HALF_WIDTH), (TAIL_FROM, TAIL_HALF_WIDTH)):
        x = 0.5 + 0.16 + (along + across) * d
        y = 0.5 + 0.16 + (along - across) * d
        corners.append("%.2f,%.2f" % (x * scale, y * scale))
    blue = "#%02x%02x%02x" % BLUE
    return ("""<?xml version="1.0" encoding="UTF-8"?>
<!-- The icon of quorvex-office-settings, drawn by tools/gen-icon.py from the
     same geometry as the images of icon group 128: a blue disc holding a
     white ring with a tail, a "Q". -->
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <circle cx="%.2f" cy="%.2f" r="%.2f" fill="%s"/>
  <circle cx="%.2f" cy="%.2f" r="%.2f" fill="none" stroke="#ffffff" stroke-width="%.2f"/>
  <polygon points="%s" fill="#ffffff"/>
</svg>
""" % (c, c, DISC * scale, blue, c, c, ring_mid, ring_width, " ".join(corners)))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--png":
        open(sys.argv[3], "wb").write(png(int(sys.argv[2])))
        return
    if len(sys.argv) == 3 and sys.argv[1] == "--svg":
        open(sys.argv[2], "w").write(svg())
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    images = [(32, 4), (16, 4), (32, 8)]
    blobs = [dib(size, bits) for size, bits in images]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (size, bits), blob in zip(images, blobs):
        colours = 16 if bits == 4 else 0
        out += struct.pack("<BBBBHHII", size, size, colours, 0, 1, bits, len(blob), offset)
        offset += len(blob)
    out += b"".join(blobs)
    open(sys.argv[1], "wb").write(out)


if __name__ == "__main__":
    main()
