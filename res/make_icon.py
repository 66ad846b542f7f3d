#!/usr/bin/env python3
"""Draws the program icon, Talvix.ico: a white power symbol on a blue tile,
crossed by a red prohibition sign, at every size Windows asks for.

One drawing, in fractions of the icon's side, is fitted to each size's pixel
grid and smoothed by supersampling. The file holds:
- 32-bit images with alpha at 16, 20, 24, 32, 40 and 48 pixels;
- the 256-pixel image as PNG, which Windows reads from Vista on;
- 256-colour images at 16, 20, 24 and 32 pixels, which Windows takes on a
  display of 256 colours or of 16-bit colour (old machines, remote sessions).
Every size Windows XP asks for has a bitmap of exactly that size, so XP, which
cannot read PNG, never picks the 256-pixel image as the nearest.
Run it again after changing the drawing; the .ico is checked in, and a test
checks that this script still gives it byte for byte."""
import math
import struct
import sys
import zlib

# Most colours first, then largest first. Windows has ranked all depths from
# 8 bits up alike and taken the first of them: that must be the 32-bit image.
ENTRIES = [(256, "png"), (48, 32), (40, 32), (32, 32), (24, 32), (20, 32), (16, 32),
           (32, 8), (24, 8), (20, 8), (16, 8)]

# Layers, top down, and their flat colours.
EMPTY, TILE, SYMBOL, SIGN = 0, 1, 2, 3
COLOURS = {TILE: (44, 108, 196), SYMBOL: (255, 255, 255), SIGN: (205, 30, 30)}

# The drawing. Lengths are fractions of the side, fitted to the pixel grid as
# the comments say.
TILE_MARGIN = 1 / 32          # whole pixels, rounded down
TILE_CORNER = 5.5 / 32
RING_WIDTH = 3 / 32           # whole pixels, at least MIN_RING; outside on the tile's edge
BAR_WIDTH = 3.2 / 32          # edges through pixel corners or mid-edges, at least 1 pixel a row
STROKE = 2.5 / 32             # the symbol's arc and stem: whole pixels, at least MIN_STROKE
ARC_OUTER = 9 / 32            # whole pixels, leaving a hole of at least MIN_HOLE
STEM_TOP = 10 / 32            # above the centre, whole pixels
GAP_SLOPE = 0.78              # the arc's opening, about 38 degrees either side of the stem
MIN_RING, MIN_STROKE, MIN_HOLE = 2, 2, 3
SPACE = 1                     # pixels of blue at least between the symbol and the ring


def whole(v):
    return math.floor(v + 0.5)


class Shape:
    """The drawing fitted to one size: lengths in pixels, centre at (c, c)."""

    def __init__(self, size):
        self.c = c = size / 2
        margin = math.floor(TILE_MARGIN * size)
        self.tile_lo, self.tile_hi = margin, size - margin
        self.corner = TILE_CORNER * size
        self.ring_out = c - margin
        self.ring_in = self.ring_out - max(MIN_RING, whole(RING_WIDTH * size))
        # Along a row the bar spans 2 * bar; in half pixels, its 45-degree edges
        # cut the pixels they cross in halves or eighths, the same all along.
        self.bar = max(1, math.floor(BAR_WIDTH * size / math.sqrt(2) * 2) / 2)
        stroke = max(MIN_STROKE, whole(STROKE * size))
        # An odd stroke stands half a pixel left of the centre, on whole pixels.
        self.stem_lo = c - (stroke + 1) // 2
        self.stem_hi = self.stem_lo + stroke
        self.stem_top = max(c - self.ring_in + SPACE, c - whole(STEM_TOP * size))
        self.arc_out = min(self.ring_in - SPACE, max(whole(ARC_OUTER * size), stroke + MIN_HOLE))
        self.arc_in = self.arc_out - stroke

    def layer(self, x, y):
        dx, dy = x - self.c, y - self.c
        d2 = dx * dx + dy * dy
        if self.ring_in ** 2 <= d2 <= self.ring_out ** 2:
            return SIGN
        if d2 < self.ring_in ** 2 and abs(dx - dy) <= self.bar:
            return SIGN
        if self.stem_lo <= x <= self.stem_hi and self.stem_top <= y <= self.c:
            return SYMBOL
        if self.arc_in ** 2 <= d2 <= self.arc_out ** 2 and not (dy < 0 and abs(dx) < -dy * GAP_SLOPE):
            return SYMBOL
        return TILE if self.in_tile(x, y) else EMPTY

    def in_tile(self, x, y):
        lo, hi, r = self.tile_lo, self.tile_hi, self.corner
        if not (lo <= x <= hi and lo <= y <= hi):
            return False
        nx = min(max(x, lo + r), hi - r)
        ny = min(max(y, lo + r), hi - r)
        return (x - nx) ** 2 + (y - ny) ** 2 <= r * r


def samples(size):
    """Samples per pixel side. At 256 pixels 4 x 4 smooth every edge as well
    as 8 x 8, in fewer distinct values, which the PNG packs smaller."""
    return 4 if size > 48 else 8


def render(size):
    """Per pixel, rows top down: how many samples fell on each layer."""
    shape = Shape(size)
    n = samples(size)
    steps = [(i + 0.5) / n for i in range(n)]
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            counts = [0, 0, 0, 0]
            for sy in steps:
                for sx in steps:
                    counts[shape.layer(px + sx, py + sy)] += 1
            row.append(counts)
        rows.append(row)
    return rows


def rgba(counts):
    total = sum(counts)
    hits = total - counts[EMPTY]
    if not hits:
        return 0, 0, 0, 0
    rgb = [sum(counts[layer] * colour[k] for layer, colour in COLOURS.items()) for k in range(3)]
    return tuple((v + hits // 2) // hits for v in rgb) + ((255 * hits + total // 2) // total,)


# In the 256-colour images a pixel is a mix of the three colours in eighths:
# a few dozen palette entries hold every edge.
EIGHTHS = 8


def mix(counts):
    """The nearest mix in eighths, or None where the pixel is mostly empty."""
    total = sum(counts)
    hits = total - counts[EMPTY]
    if hits * 2 < total:
        return None
    exact = [counts[layer] * EIGHTHS / hits for layer in COLOURS]
    parts = [math.floor(v) for v in exact]
    for i in sorted(range(3), key=lambda i: (parts[i] - exact[i], i))[: EIGHTHS - sum(parts)]:
        parts[i] += 1
    return tuple(parts)


def mix_colour(parts):
    return tuple((sum(p * colour[k] for p, colour in zip(parts, COLOURS.values())) + EIGHTHS // 2)
                 // EIGHTHS for k in range(3))


def and_mask(clear):
    """The 1-bit mask, rows bottom up, each padded to 32 bits: set where clear."""
    stride = (len(clear) + 31) // 32 * 4
    out = b""
    for row in reversed(clear):
        bits = 0
        for x, c in enumerate(row):
            if c:
                bits |= 1 << (stride * 8 - 1 - x)
        out += bits.to_bytes(stride, "big")
    return out


def bitmap(size, bits, palette, xor, mask):
    """A DIB as icons hold it: the height counts the colour rows and the mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, len(xor) + len(mask),
                         0, 0, 0, 0)
    return header + palette + xor + mask


def bmp32(size, rows):
    pixels = [[rgba(c) for c in row] for row in rows]
    xor = b"".join(bytes(v for (r, g, b, a) in row for v in (b, g, r, a)) for row in reversed(pixels))
    # Where alpha is not used (displays of fewer colours) the mask clears a
    # pixel and its colour is XORed onto the screen: only black, the colour
    # of the pixels with no alpha at all, leaves the screen as it was.
    return bitmap(size, 32, b"", xor, and_mask([[p[3] == 0 for p in row] for row in pixels]))


def bmp8(size, rows):
    # The palette holds black, for the clear pixels (their colour is XORed
    # onto the screen), then the mixes in use, and is filled up to all 256
    # entries: Windows XP's icon loader is not known to honour a shorter
    # table, so the header's colour count stays 0.
    mixes = [[mix(c) for c in row] for row in rows]
    used = sorted({m for row in mixes for m in row if m is not None})
    index = {m: i for i, m in enumerate([None] + used)}
    palette = bytes(4) + b"".join(bytes((b, g, r, 0)) for (r, g, b) in map(mix_colour, used))
    palette = palette.ljust(256 * 4, b"\0")
    stride = (size + 3) // 4 * 4
    xor = b"".join(bytes(index[m] for m in row).ljust(stride, b"\0") for row in reversed(mixes))
    return bitmap(size, 8, palette, xor, and_mask([[m is None for m in row] for row in mixes]))


def png(size, rows):
    """32-bit RGBA, as icons need it. Rows go unfiltered: in flat colours
    deflate finds the repeats itself, and filters would only break them up."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + bytes(v for c in row for v in rgba(c)) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def icon():
    images = []
    for size, kind in ENTRIES:
        rows = render(size)
        if kind == "png":
            images.append((size, 32, png(size, rows)))
        else:
            images.append((size, kind, (bmp32 if kind == 32 else bmp8)(size, rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = len(out) + 16 * len(images)
    for size, bits, data in images:
        # 256 is written as 0; the colour count is 0 from 256 colours up.
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, _, data in images)


if __name__ == "__main__":
    with open(sys.argv[1] if len(sys.argv) > 1 else "Talvix.ico", "wb") as f:
        f.write(icon())
