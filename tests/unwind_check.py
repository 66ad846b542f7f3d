#!/usr/bin/env python3
"""The packed unwind tables of a 64-bit build against the linker's own.

  unwind_check.py PACKED UNPACKED PACKER

UNPACKED is the same program linked without the packing. What an unwinder can
see must be the same in both: every function the linker gave an entry has, in
the packed image, an entry with the same bounds and the same unwind info, or
none where its info recorded nothing (Windows then takes it for a leaf, as the
info said). Every other section holds the same bytes at the same address; the
headers agree with the file; packing the packed image again changes nothing."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

EMPTY_INFO = b"\x01\x00\x00\x00"


def read_image(path):
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    sections = {}
    for i in range(count):
        at = optional + optional_size + 40 * i
        name = data[at:at + 8].rstrip(b"\0").decode("ascii")
        vsize, rva, raw, raw_at = struct.unpack_from("<IIII", data, at + 8)
        sections[name] = {"vsize": vsize, "rva": rva, "raw": raw, "at": raw_at,
                          "bytes": data[raw_at:raw_at + min(vsize, raw)]}
    exception = struct.unpack_from("<II", data, optional + 112 + 8 * 3)
    return {"data": data, "optional": optional, "sections": sections, "exception": exception}


def at_rva(image, rva, size):
    for s in image["sections"].values():
        if s["rva"] <= rva and rva + size <= s["rva"] + s["vsize"]:
            return image["data"][s["at"] + rva - s["rva"]:s["at"] + rva - s["rva"] + size]
    raise AssertionError(f"RVA {rva:#x} is in no section")


def functions(image):
    """{begin: (end, unwind info bytes)} from the exception directory."""
    rva, size = image["exception"]
    table = at_rva(image, rva, size)
    found = {}
    for begin, end, unwind in struct.iter_unpack("<III", table):
        header = at_rva(image, unwind, 4)
        codes = header[2]
        found[begin] = (end, at_rva(image, unwind, 4 + 2 * (codes + (codes & 1))))
    return found


def main():
    packed_path, unpacked_path, packer = sys.argv[1:4]
    packed, unpacked = read_image(packed_path), read_image(unpacked_path)
    failures = []
    ours, theirs = functions(packed), functions(unpacked)
    dropped = 0
    for begin, (end, info) in theirs.items():
        if begin not in ours:
            if info == EMPTY_INFO:
                dropped += 1
            else:
                failures.append(f"the function at {begin:#x} lost its unwind info")
        elif ours[begin] != (end, info):
            failures.append(f"the function at {begin:#x} has other bounds or unwind info")
    failures += [f"an entry at {b:#x} that the linker did not write" for b in ours if b not in theirs]
    failures += [f"the entry at {b:#x} records nothing" for b, (_, i) in ours.items() if i == EMPTY_INFO]
    if sorted(ours) != list(ours):
        failures.append("the function table is not sorted")
    shared = len(ours) - len({i for _, i in ours.values()})
    xdata = packed["sections"][".xdata"]
    if sum(len(i) for i in {i for _, i in ours.values()}) != xdata["vsize"]:
        failures.append(".xdata holds more than one copy of each unwind info")

    for name, s in unpacked["sections"].items():
        if name in (".pdata", ".xdata"):
            continue
        o = packed["sections"].get(name)
        if not o or (o["rva"], o["vsize"], o["raw"], o["bytes"]) != (s["rva"], s["vsize"], s["raw"], s["bytes"]):
            failures.append(f"section {name} differs")
    p, u = packed["data"], unpacked["data"]
    # The headers up to the section table: only the checksum, the size of
    # initialized data and the exception directory's size may differ.
    opt = packed["optional"]
    differing = {i for i in range(opt + 240) if p[i] != u[i]}
    allowed = set(range(opt + 8, opt + 12)) | set(range(opt + 64, opt + 68)) | set(range(opt + 140, opt + 144))
    if differing - allowed:
        failures.append(f"headers differ at {sorted(differing - allowed)[:8]}")
    last = max(s["at"] + s["raw"] for s in packed["sections"].values() if s["raw"])
    if last != len(p):
        failures.append("the file does not end with its last section")

    with tempfile.TemporaryDirectory() as work:
        again = os.path.join(work, "again.exe")
        shutil.copyfile(packed_path, again)
        subprocess.run([sys.executable, packer, again], check=True)
        with open(again, "rb") as f:
            if f.read() != p:
                failures.append("packing the packed image changed it")

    print(f"{packed_path}: {len(theirs)} functions; {dropped} entries that record nothing dropped; "
          f"{len(ours)} entries share {len(ours) - shared} unwind infos; "
          f".pdata {unpacked['sections']['.pdata']['vsize']} -> {packed['sections']['.pdata']['vsize']}, "
          f".xdata {unpacked['sections']['.xdata']['vsize']} -> {xdata['vsize']} bytes")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
