#!/usr/bin/env python3
"""Packs the unwind tables of a linked x86-64 Windows image, in place.

  pack_unwind.py IMAGE

GCC gives every function an entry in .pdata and its own unwind info in .xdata.
Two kinds of that say nothing an unwinder needs:
- an entry whose unwind info records nothing (no prologue, no saved register,
  no frame register, no handler): Windows takes a function without an entry for
  a leaf, whose return address is at the stack pointer, which is exactly what
  such info says; the entry goes;
- unwind info identical to another's: it describes a prologue by offsets from
  the function's own start, so the entries share one copy.
Only .pdata and .xdata change, and their size; every section keeps its place in
memory, those after them move up in the file. Packing a packed image changes
nothing. Anything the packer does not know (a handler, chained info, a table
it cannot account for byte by byte) leaves the image as it is and fails."""
import struct
import sys

MACHINE_AMD64 = 0x8664
PE32_PLUS = 0x20B
DIR_SECURITY, DIR_EXCEPTION, DIR_DEBUG = 4, 3, 6
SCN_INITIALIZED_DATA = 0x40
EMPTY_INFO = b"\x01\x00\x00\x00"  # version 1, no flags, no prologue, no codes, no frame register


class Refused(Exception):
    pass


def align(n, to):
    return (n + to - 1) // to * to


def checksum(image, at):
    """The PE checksum, its own field at `at` counted as zero."""
    data = image[:at] + b"\0\0\0\0" + image[at + 4:]
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total & 0xFFFF) + len(image)


def unwind_info_size(image, at):
    flags = image[at] >> 3
    if image[at] & 7 not in (1, 2) or flags:
        raise Refused(f"unwind info at file offset {at:#x} has a handler, a chain or an unknown version")
    codes = image[at + 2]
    return 4 + 2 * (codes + (codes & 1))


def pack(image):
    image = bytearray(image)
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise Refused("not a PE image")
    machine, count, symbols, optional_size = struct.unpack_from("<HH4xI4xH", image, pe + 4)
    optional = pe + 24
    if machine != MACHINE_AMD64 or struct.unpack_from("<H", image, optional)[0] != PE32_PLUS:
        raise Refused("not an x86-64 image")
    if symbols:
        raise Refused("the image has a symbol table")
    file_alignment = struct.unpack_from("<I", image, optional + 36)[0]
    directories = optional + 112
    directory_count = struct.unpack_from("<I", image, optional + 108)[0]

    def directory(i):
        return struct.unpack_from("<II", image, directories + 8 * i) if i < directory_count else (0, 0)

    if directory(DIR_SECURITY)[1] or directory(DIR_DEBUG)[1]:
        raise Refused("the image is signed or has a debug directory: pack it before")
    table = optional + optional_size
    sections = []
    for i in range(count):
        at = table + 40 * i
        name = bytes(image[at:at + 8]).rstrip(b"\0").decode("ascii", "replace")
        virtual_size, rva, raw_size, raw_at = struct.unpack_from("<IIII", image, at + 8)
        flags = struct.unpack_from("<I", image, at + 36)[0]
        sections.append({"header": at, "name": name, "vsize": virtual_size, "rva": rva,
                         "raw": raw_size, "at": raw_at, "flags": flags})
    end = max((s["at"] + s["raw"] for s in sections if s["raw"]), default=0)
    if end != len(image):
        raise Refused("the image has data past its last section")

    def holding(rva):
        for s in sections:
            if s["rva"] <= rva < s["rva"] + s["vsize"]:
                return s
        raise Refused(f"RVA {rva:#x} is in no section")

    pdata_rva, pdata_size = directory(DIR_EXCEPTION)
    if not pdata_size:
        return bytes(image)
    pdata = holding(pdata_rva)
    if pdata_rva != pdata["rva"] or pdata_size != pdata["vsize"] or pdata_size % 12:
        raise Refused("the exception directory is not its section's whole content")
    entries = [struct.unpack_from("<III", image, pdata["at"] + 12 * i) for i in range(pdata_size // 12)]
    if any(b >= e for b, e, _ in entries) or any(
            entries[i][1] > entries[i + 1][0] for i in range(len(entries) - 1)):
        raise Refused("the function table is not sorted, or its entries overlap")
    xdata = holding(entries[0][2])
    if xdata is pdata or any(holding(u) is not xdata for _, _, u in entries):
        raise Refused("unwind info lies outside one section of its own")
    # Every byte of .xdata must be unwind info an entry names, so that none
    # of it can be meant for anything else.
    infos = {}
    for unwind in sorted({u for _, _, u in entries}):
        at = xdata["at"] + unwind - xdata["rva"]
        infos[unwind] = bytes(image[at:at + unwind_info_size(image, at)])
    covered = xdata["rva"]
    for unwind in sorted(infos):
        if unwind != covered:
            raise Refused(f"{xdata['name']} holds bytes at RVA {covered:#x} that no entry names")
        covered += len(infos[unwind])
    if covered != xdata["rva"] + xdata["vsize"]:
        raise Refused(f"{xdata['name']} holds bytes past the last unwind info")

    new_xdata, placed = bytearray(), {}
    new_pdata = bytearray()
    for begin, finish, unwind in entries:
        info = infos[unwind]
        if info == EMPTY_INFO:
            continue
        if info not in placed:
            placed[info] = xdata["rva"] + len(new_xdata)
            new_xdata += info
        new_pdata += struct.pack("<III", begin, finish, placed[info])

    for s in sections:
        s["data"] = bytes(image[s["at"]:s["at"] + s["raw"]])
    for s, data in ((pdata, new_pdata), (xdata, new_xdata)):
        s["data"] = bytes(data)
        s["vsize"] = len(data)
        s["raw"] = align(len(data), file_alignment)
    laid_out = sorted((s for s in sections if s["raw"]), key=lambda s: s["at"])
    out = bytearray(image[:laid_out[0]["at"]])
    for s in sections:
        if not s["raw"]:
            s["at"] = 0
    initialized = 0
    for s in laid_out:
        s["at"] = len(out)
        out += s["data"].ljust(s["raw"], b"\0")
        if s["flags"] & SCN_INITIALIZED_DATA:
            initialized += s["raw"]
    for s in sections:
        struct.pack_into("<IIII", out, s["header"] + 8, s["vsize"], s["rva"], s["raw"], s["at"])
    struct.pack_into("<I", out, optional + 8, initialized)
    struct.pack_into("<I", out, directories + 8 * DIR_EXCEPTION + 4, len(new_pdata))
    struct.pack_into("<I", out, optional + 64, checksum(out, optional + 64))
    return bytes(out)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    path = sys.argv[1]
    with open(path, "rb") as f:
        image = f.read()
    try:
        packed = pack(image)
    except Refused as e:
        print(f"{path}: unwind tables not packed: {e}", file=sys.stderr)
        return 1
    if packed != image:
        with open(path, "wb") as f:
            f.write(packed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
