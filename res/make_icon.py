#!/usr/bin/env python3
"""Draws the program icon, Talvix.ico: one 32 x 32 image with a 256-colour
palette. A power symbol on a blue tile, crossed by a red prohibition sign.
Run it again after changing the drawing; the .ico is checked in."""
import math
import struct
import sys

SIZE, SUB = 32, 8  # pixels, and samples per pixel side for smooth edges


def inside_round_rect(x, y, r=5.5):
    cx = min(max(x, r + 1), SIZE - 1 - r)
    cy = min(max(y, r + 1), SIZE - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and 1 <= x <= SIZE - 1 and 1 <= y <= SIZE - 1


def layers(x, y):
    """Colour (r, g, b) of the topmost shape at a point, or None if outside."""
    cx, cy = 16.0, 16.0
    d = math.hypot(x - cx, y - cy)
    # red prohibition ring and bar
    if 12.2 <= d <= 15.2:
        return (205, 30, 30)
    if d < 12.2 and abs((x - cx) - (y - cy)) / math.sqrt(2) <= 1.6 and d > 0:
        return (205, 30, 30)
    # white power symbol: open ring with a gap at the top, and the stroke
    ang = math.degrees(math.atan2(x - cx, cy - y))
    if 6.0 <= d <= 8.4 and abs(ang) > 38:
        return (255, 255, 255)
    if abs(x - cx) <= 1.3 and 6.0 <= y <= 16.5:
        return (255, 255, 255)
    if inside_round_rect(x, y):
        t = y / SIZE  # vertical gradient
        return (int(40 + 30 * (1 - t)), int(90 + 50 * (1 - t)), int(170 + 50 * (1 - t)))
    return None


def render():
    pixels = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            acc, hits = [0, 0, 0], 0
            for sy in range(SUB):
                for sx in range(SUB):
                    c = layers(px + (sx + 0.5) / SUB, py + (sy + 0.5) / SUB)
                    if c:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits * 2 < SUB * SUB:
                row.append(None)  # transparent through the AND mask
            else:
                row.append(tuple(round(v / hits) for v in acc))
        pixels.append(row)
    return pixels


def quantize(pixels):
    """A palette of at most 256 colours: a 6x6x6 cube plus greys."""
    palette = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    palette += [(v, v, v) for v in range(8, 256, 10)][: 256 - len(palette)]
    palette += [(0, 0, 0)] * (256 - len(palette))
    cache = {}

    def nearest(c):
        if c not in cache:
            cache[c] = min(range(256), key=lambda i: sum((palette[i][k] - c[k]) ** 2 for k in range(3)))
        return cache[c]

    return palette, [[None if c is None else nearest(c) for c in row] for row in pixels]


def write_ico(path, palette, indices):
    xor = b"".join(bytes(0 if i is None else i for i in row) for row in reversed(indices))
    mask = b""
    for row in reversed(indices):
        bits = 0
        for x, i in enumerate(row):
            if i is None:
                bits |= 1 << (31 - x)
        mask += struct.pack(">I", bits)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 8, 0, len(xor) + len(mask), 0, 0, 256, 0)
    pal = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in palette)
    image = header + pal + xor + mask
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1))
        f.write(struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(image), 6 + 16))
        f.write(image)


if __name__ == "__main__":
    palette, indices = quantize(render())
    write_ico(sys.argv[1] if len(sys.argv) > 1 else "Talvix.ico", palette, indices)
