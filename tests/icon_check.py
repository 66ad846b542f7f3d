#!/usr/bin/env python3
"""Static checks of the program icon.

  icon_check.py structure ICO         the images Windows needs, each readable
  icon_check.py drawn-by SCRIPT ICO   the script draws the checked-in file byte for byte
  icon_check.py in-exe ICO EXE        the executable's MAINICON holds exactly these images
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

# (side, bits, format): 32-bit images for Vista and later and for XP's
# true-colour displays, 256 colours for XP's lesser ones, PNG only where XP
# never looks.
WANTED = ([(256, 32, "png")] + [(s, 32, "bmp") for s in (48, 40, 32, 24, 20, 16)]
          + [(s, 8, "bmp") for s in (32, 24, 20, 16)])
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Bad(Exception):
    pass


def directory(data):
    """The file's directory: one dict per entry, with its image's bytes."""
    if len(data) < 6:
        raise Bad("shorter than an icon header")
    reserved, kind, count = struct.unpack_from("<HHH", data)
    if reserved != 0 or kind != 1:
        raise Bad(f"header reserved={reserved} type={kind}, want 0 and 1 (icon)")
    if len(data) < 6 + 16 * count:
        raise Bad(f"{count} entries do not fit in {len(data)} bytes")
    entries, spans = [], []
    for i in range(count):
        w, h, colours, res, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        if offset < 6 + 16 * count or offset + size > len(data):
            raise Bad(f"entry {i}: bytes {offset}..{offset + size} lie outside the images")
        spans.append((offset, offset + size, i))
        entries.append({"index": i, "width": w or 256, "height": h or 256, "colours": colours,
                         "reserved": res, "planes": planes, "bits": bits,
                         "image": data[offset:offset + size]})
    spans.sort()
    for (_, end, a), (start, _, b) in zip(spans, spans[1:]):
        if start < end:
            raise Bad(f"entries {a} and {b} overlap")
    return entries


def decode_bmp(e):
    """Rows top down of (r, g, b, a); the mask makes a pixel's alpha 0."""
    img, side = e["image"], e["width"]
    if len(img) < 40:
        raise Bad("shorter than a bitmap header")
    size, w, h, planes, bits, compression, image_size, _, _, used, _ = struct.unpack_from("<IiiHHIIiiII", img)
    if (size, w, h, planes, compression) != (40, side, 2 * side, 1, 0):
        raise Bad(f"bitmap header size {size}, {w} x {h}, {planes} planes, compression {compression}; "
                  f"want 40, {side} x {2 * side} (colours and mask), 1 plane, none")
    if bits != e["bits"]:
        raise Bad(f"bitmap of {bits} bits, directory says {e['bits']}")
    colours = used or (1 << bits if bits <= 8 else 0)
    # A shorter table than the bits allow is legal, but not every loader
    # honours biClrUsed (Windows XP's is not known to): the table is whole.
    if bits == 8 and colours != 256 or bits == 32 and used:
        raise Bad(f"{used} palette entries for {bits} bits; want a whole table")
    stride, mask_stride = (side * bits + 31) // 32 * 4, (side + 31) // 32 * 4
    palette_at, xor_at = 40, 40 + 4 * colours
    mask_at = xor_at + stride * side
    if len(img) != mask_at + mask_stride * side:
        raise Bad(f"{len(img)} bytes, header and size call for {mask_at + mask_stride * side}")
    if image_size not in (0, len(img) - xor_at):
        raise Bad(f"biSizeImage {image_size}, colours and mask take {len(img) - xor_at}")
    rows = []
    for y in range(side):
        bottom_up = side - 1 - y
        row = []
        for x in range(side):
            masked = img[mask_at + bottom_up * mask_stride + x // 8] >> (7 - x % 8) & 1
            if bits == 32:
                b, g, r, a = img[xor_at + bottom_up * stride + 4 * x:][:4]
                if masked != (a == 0):
                    raise Bad(f"pixel {x},{y}: alpha {a} but mask bit {masked}")
            else:
                i = img[xor_at + bottom_up * stride + x]
                if i >= colours:
                    raise Bad(f"pixel {x},{y}: colour {i} of a {colours}-entry palette")
                b, g, r, _ = img[palette_at + 4 * i:][:4]
                a = 0 if masked else 255
            # Drawn through the mask, a clear pixel's colour is XORed onto the screen.
            if masked and (r, g, b) != (0, 0, 0):
                raise Bad(f"pixel {x},{y}: clear in the mask but coloured {r},{g},{b}, not black")
            row.append((r, g, b, a))
        rows.append(row)
    return rows


def decode_png(e):
    img, side = e["image"], e["width"]
    if not img.startswith(PNG_SIGNATURE):
        raise Bad("no PNG signature")
    chunks, at = [], len(PNG_SIGNATURE)
    while at < len(img):
        if at + 12 > len(img):
            raise Bad("a chunk runs past the end")
        length, kind = struct.unpack_from(">I4s", img, at)
        body = img[at + 8:at + 8 + length]
        crc, = struct.unpack_from(">I", img, at + 8 + length)
        if zlib.crc32(kind + body) != crc:
            raise Bad(f"chunk {kind!r}: bad CRC")
        chunks.append((kind, body))
        at += 12 + length
    if not chunks or chunks[0][0] != b"IHDR" or len(chunks[0][1]) != 13 or chunks[-1][0] != b"IEND":
        raise Bad("want a 13-byte IHDR first and IEND last")
    w, h, depth, colour_type, compression, filtering, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    if (w, h, depth, colour_type) != (side, side, 8, 6) or (compression, filtering, interlace) != (0, 0, 0):
        raise Bad(f"IHDR {w} x {h}, depth {depth}, colour type {colour_type}, interlace {interlace}; "
                  f"want {side} x {side}, 8-bit RGBA (type 6), not interlaced")
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    stride = 4 * side
    if len(raw) != side * (1 + stride):
        raise Bad(f"{len(raw)} bytes of rows, want {side * (1 + stride)}")
    rows, previous = [], bytearray(stride)
    for y in range(side):
        kind, line = raw[y * (1 + stride)], bytearray(raw[y * (1 + stride) + 1:(y + 1) * (1 + stride)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = previous[i]
            c = previous[i - 4] if i >= 4 else 0
            if kind == 0:
                guess = 0
            elif kind == 1:
                guess = a
            elif kind == 2:
                guess = b
            elif kind == 3:
                guess = (a + b) // 2
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                guess = a if pa <= pb and pa <= pc else b if pb <= pc else c
            else:
                raise Bad(f"row {y}: filter {kind}")
            line[i] = (line[i] + guess) & 255
        rows.append([tuple(line[i:i + 4]) for i in range(0, stride, 4)])
        previous = line
    return rows


def is_red(p):
    # What the behaviour tests look for to find the icon in the notification area.
    r, g, b, a = p
    return a == 255 and r > 150 and g < 100 and b < 100


def check_picture(e, rows):
    side = e["width"]
    alphas = {p[3] for row in rows for p in row}
    if e["bits"] == 32 and not (255 in alphas and min(alphas) < 128 and alphas - {0, 255}):
        raise Bad("alpha does not shade the edges: values " + ", ".join(str(a) for a in sorted(alphas)[:6]))
    middle, quarter = side // 2, side // 4
    sides = {"left": rows[middle][:quarter], "right": rows[middle][-quarter:],
             "top": [row[middle] for row in rows[:quarter]],
             "bottom": [row[middle] for row in rows[-quarter:]]}
    for name, pixels in sides.items():
        if not any(map(is_red, pixels)):
            raise Bad(f"no clear red on the ring's {name} side")


def check_same_picture(side, rows8, rows32):
    """A 256-colour image and the 32-bit one of its size: the same pixels
    opaque, the same colours but for the palette's steps."""
    worst = 0
    for y, (r8, r32) in enumerate(zip(rows8, rows32)):
        for x, (p8, p32) in enumerate(zip(r8, r32)):
            if (p8[3] == 255) != (p32[3] >= 128):
                raise Bad(f"{side} px: pixel {x},{y} opaque in only one of the two depths")
            if p8[3] == 255 and p32[3] == 255:
                worst = max(worst, max(abs(u - v) for u, v in zip(p8[:3], p32[:3])))
    if worst > 16:
        raise Bad(f"{side} px: the 256-colour image strays up to {worst} from the 32-bit one, "
                  "more than half a palette step")


def structure(ico):
    with open(ico, "rb") as f:
        entries = directory(f.read())
    failures = []
    got = [(e["width"], e["bits"], "png" if e["image"].startswith(PNG_SIGNATURE) else "bmp") for e in entries]
    if got != WANTED:
        failures.append(f"entries {got}, want {WANTED}")
    pictures = {}
    for e in entries:
        name = f"entry {e['index']} ({e['width']} px, {e['bits']} bits)"
        try:
            if e["width"] != e["height"] or (e["colours"], e["reserved"], e["planes"]) != (0, 0, 1):
                raise Bad(f"directory {e['width']} x {e['height']}, colour count {e['colours']}, "
                          f"reserved {e['reserved']}, planes {e['planes']}; want square, 0, 0, 1")
            is_png = e["image"].startswith(PNG_SIGNATURE)
            rows = decode_png(e) if is_png else decode_bmp(e)
            check_picture(e, rows)
            pictures[(e["width"], e["bits"])] = rows
            print(f"{name}: {'PNG' if is_png else 'BMP'}, {len(e['image'])} bytes")
        except Bad as err:
            failures.append(f"{name}: {err}")
    for (side, bits), rows in sorted(pictures.items()):
        if bits == 8 and (side, 32) in pictures:
            try:
                check_same_picture(side, rows, pictures[(side, 32)])
            except Bad as err:
                failures.append(str(err))
    return failures


def drawn_by(script, ico):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "drawn.ico")
        subprocess.run([sys.executable, script, out], check=True)
        with open(out, "rb") as f:
            drawn = f.read()
    with open(ico, "rb") as f:
        stored = f.read()
    if drawn == stored:
        print(f"{script} draws {ico} byte for byte ({len(stored)} bytes)")
        return []
    at = next((i for i, (a, b) in enumerate(zip(drawn, stored)) if a != b), min(len(drawn), len(stored)))
    where = "the directory"
    for e in directory(stored):
        start = stored.find(e["image"])
        if start <= at < start + len(e["image"]):
            where = f"entry {e['index']} ({e['width']} px, {e['bits']} bits)"
    return [f"{script} draws {len(drawn)} bytes, {ico} has {len(stored)}; first difference at "
            f"byte {at}, in {where}: run the script again and check in its output"]


RT_ICON, RT_GROUP_ICON = 3, 14


class Resources:
    """The resource tree of a PE file."""

    def __init__(self, exe):
        with open(exe, "rb") as f:
            self.data = d = f.read()
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise Bad(f"{exe}: not a PE file")
        sections, optional_size = struct.unpack_from("<H12xH", d, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", d, optional)[0]
        directories = optional + (96 if magic == 0x10B else 112)
        self.rsrc = struct.unpack_from("<I", d, directories + 2 * 8)[0]
        self.sections = []
        for i in range(sections):
            at = optional + optional_size + 40 * i
            vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", d, at + 8)
            self.sections.append((vaddr, max(vsize, rsize), raw))
        self.base = self.offset(self.rsrc)

    def offset(self, rva):
        for vaddr, size, raw in self.sections:
            if vaddr <= rva < vaddr + size:
                return raw + rva - vaddr
        raise Bad(f"RVA {rva:#x} is in no section")

    def entries(self, table):
        """(id or name, offset of child) of a resource directory table."""
        named, numbered = struct.unpack_from("<HH", self.data, self.base + table + 12)
        out = []
        for i in range(named + numbered):
            key, child = struct.unpack_from("<II", self.data, self.base + table + 16 + 8 * i)
            if key & 0x80000000:
                at = self.base + (key & 0x7FFFFFFF)
                length = struct.unpack_from("<H", self.data, at)[0]
                key = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            out.append((key, child))
        return out

    def find(self, kind, name):
        """The data of the first language of resource (kind, name)."""
        for k, types in self.entries(0):
            if k != kind:
                continue
            for n, names in self.entries(types & 0x7FFFFFFF):
                if n != name:
                    continue
                _, leaf = self.entries(names & 0x7FFFFFFF)[0]
                rva, size = struct.unpack_from("<II", self.data, self.base + leaf)
                at = self.offset(rva)
                return self.data[at:at + size]
        raise Bad(f"no resource {name!r} of type {kind}")


def in_exe(ico, exe):
    with open(ico, "rb") as f:
        entries = directory(f.read())
    res = Resources(exe)
    group = res.find(RT_GROUP_ICON, "MAINICON")
    reserved, kind, count = struct.unpack_from("<HHH", group)
    if (reserved, kind, count) != (0, 1, len(entries)):
        return [f"MAINICON: header {reserved}, {kind}, {count} images; want 0, 1, {len(entries)}"]
    failures = []
    for e in entries:
        at = 6 + 14 * e["index"]
        w, h, colours, _, planes, bits, size, ident = struct.unpack_from("<BBBBHHIH", group, at)
        got = (w or 256, h or 256, colours, planes, bits, size)
        want = (e["width"], e["height"], e["colours"], e["planes"], e["bits"], len(e["image"]))
        if got != want:
            failures.append(f"MAINICON entry {e['index']}: {got}, the .ico says {want} "
                            "(width, height, colour count, planes, bits, bytes)")
        elif res.find(RT_ICON, ident) != e["image"]:
            failures.append(f"MAINICON entry {e['index']}: icon {ident} differs from the .ico's image")
    print(f"{exe}: MAINICON has {count} images")
    return failures


def main():
    mode, *args = sys.argv[1:]
    try:
        failures = {"structure": structure, "drawn-by": drawn_by, "in-exe": in_exe}[mode](*args)
    except Bad as err:
        failures = [str(err)]
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
