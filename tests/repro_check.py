#!/usr/bin/env python3
"""Builds Talvix.exe for both architectures from two copies of the source tree
in different folders, under different time zones, umasks and SOURCE_DATE_EPOCH
values, and checks that the two builds are byte for byte the same. On a
difference it names the first differing offset and the PE header field or the
section (and data directory) it falls in."""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import time

ARCHES = ("i686", "x86_64")

COFF_FIELDS = [("Machine", 2), ("NumberOfSections", 2), ("TimeDateStamp", 4),
               ("PointerToSymbolTable", 4), ("NumberOfSymbols", 4),
               ("SizeOfOptionalHeader", 2), ("Characteristics", 2)]
# Sizes for PE32; "ptr" fields are 8 bytes in PE32+, and BaseOfData is absent there.
OPTIONAL_FIELDS = [
    ("Magic", 2), ("MajorLinkerVersion", 1), ("MinorLinkerVersion", 1), ("SizeOfCode", 4),
    ("SizeOfInitializedData", 4), ("SizeOfUninitializedData", 4), ("AddressOfEntryPoint", 4),
    ("BaseOfCode", 4), ("BaseOfData", 4), ("ImageBase", "ptr"), ("SectionAlignment", 4),
    ("FileAlignment", 4), ("MajorOperatingSystemVersion", 2), ("MinorOperatingSystemVersion", 2),
    ("MajorImageVersion", 2), ("MinorImageVersion", 2), ("MajorSubsystemVersion", 2),
    ("MinorSubsystemVersion", 2), ("Win32VersionValue", 4), ("SizeOfImage", 4),
    ("SizeOfHeaders", 4), ("CheckSum", 4), ("Subsystem", 2), ("DllCharacteristics", 2),
    ("SizeOfStackReserve", "ptr"), ("SizeOfStackCommit", "ptr"), ("SizeOfHeapReserve", "ptr"),
    ("SizeOfHeapCommit", "ptr"), ("LoaderFlags", 4), ("NumberOfRvaAndSizes", 4)]
DIRECTORIES = ["Export", "Import", "Resource", "Exception", "Certificate (Authenticode)",
               "Base relocation", "Debug", "Architecture", "Global pointer", "TLS",
               "Load config", "Bound import", "Import address table", "Delay import",
               "CLR runtime", "Reserved"]
SECTION_FIELDS = [("Name", 8), ("VirtualSize", 4), ("VirtualAddress", 4), ("SizeOfRawData", 4),
                  ("PointerToRawData", 4), ("PointerToRelocations", 4),
                  ("PointerToLinenumbers", 4), ("NumberOfRelocations", 2),
                  ("NumberOfLinenumbers", 2), ("Characteristics", 4)]


def pe_layout(data):
    """The file's regions as (start, end, name), header fields first, then
    section contents; directories as (rva, size, name), the certificate table
    by file offset."""
    regions, directories = [], []

    def fields(start, layout, prefix):
        at = start
        for name, size in layout:
            regions.append((at, at + size, prefix + name))
            at += size
        return at

    pe = struct.unpack_from("<I", data, 0x3C)[0]
    regions.append((0, 0x40, "DOS header"))
    regions.append((0x40, pe, "DOS stub"))
    regions.append((pe, pe + 4, "PE signature"))
    at = fields(pe + 4, COFF_FIELDS, "COFF header: ")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = at
    plus = struct.unpack_from("<H", data, optional)[0] == 0x20B
    layout = [(n, (8 if plus else 4) if s == "ptr" else s) for n, s in OPTIONAL_FIELDS
              if not (plus and n == "BaseOfData")]
    at = fields(optional, layout, "optional header: ")
    count = struct.unpack_from("<I", data, at - 4)[0]
    for i in range(min(count, len(DIRECTORIES))):
        rva, size = struct.unpack_from("<II", data, at)
        name = DIRECTORIES[i]
        regions.append((at, at + 4, f"data directory {name}: address"))
        regions.append((at + 4, at + 8, f"data directory {name}: size"))
        if size:
            directories.append((rva, size, name))
        at += 8
    table = optional + optional_size
    for i in range(sections):
        header = table + 40 * i
        name = data[header:header + 8].rstrip(b"\0").decode("ascii", "replace")
        fields(header, SECTION_FIELDS, f"section header {name}: ")
        size, rva, raw_size, raw = struct.unpack_from("<IIII", data, header + 8)
        if raw_size:
            regions.append((raw, raw + raw_size, f"section {name}", rva))
    return regions, directories


def describe(data, offset):
    """Where `offset` lies in the PE file `data`, in words."""
    try:
        regions, directories = pe_layout(data)
    except struct.error:
        return "not a readable PE file"
    for region in regions:
        start, end, name = region[:3]
        if not start <= offset < end:
            continue
        if len(region) == 3:
            return f"{name} (+{offset - start:#x})"
        rva = region[3] + offset - start
        where = f"{name} +{offset - start:#x}, RVA {rva:#x}"
        for d_rva, d_size, d_name in directories:
            if d_name.startswith("Certificate"):
                continue  # its address is a file offset, handled below
            if d_rva <= rva < d_rva + d_size:
                where += f", in the {d_name} directory"
        return where
    for d_offset, d_size, d_name in directories:
        if d_name.startswith("Certificate") and d_offset <= offset < d_offset + d_size:
            return f"the Authenticode signature (+{offset - d_offset:#x})"
    return "outside every header and section (padding or appended data)"


def first_difference(a, b):
    """A report of where two files differ, or None when they are the same."""
    if a == b:
        return None
    n = min(len(a), len(b))
    first = next((i for i in range(n) if a[i] != b[i]), n)
    differing = sum(1 for i in range(n) if a[i] != b[i]) + abs(len(a) - len(b))
    lines = [f"first difference at offset {first:#x}: {describe(a, first)}",
             f"{differing} bytes differ; sizes {len(a)} and {len(b)}"]
    if first < n:
        lines.append(f"bytes there: {a[first:first + 8].hex(' ')} | {b[first:first + 8].hex(' ')}")
    return "\n".join(lines)


def source_files(root):
    """The tree as a clone would have it: tracked files plus new ones not ignored."""
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others",
                              "--exclude-standard"], check=True, capture_output=True).stdout
        names = sorted({n.decode() for n in out.split(b"\0") if n})
        return [n for n in names if os.path.isfile(os.path.join(root, n))]
    except (OSError, subprocess.CalledProcessError):
        skip = {".git", "build", "dist"}
        names = []
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if os.path.relpath(os.path.join(folder, d), root) not in skip]
            names += [os.path.relpath(os.path.join(folder, f), root) for f in files]
        return sorted(names)


def copy_tree(root, files, target):
    shutil.rmtree(target, ignore_errors=True)
    for name in files:
        dest = os.path.join(target, name)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copy2(os.path.join(root, name), dest)


def build(tree, env, umask):
    started = time.monotonic()
    subprocess.run(["bash", os.path.join(tree, "scripts", "build.sh")], check=True,
                   env={**os.environ, **env}, stdout=subprocess.DEVNULL,
                   preexec_fn=lambda: os.umask(umask))
    print(f"built in {tree} ({time.monotonic() - started:.1f} s)")
    return {arch: os.path.join(tree, "build", arch, "Talvix.exe") for arch in ARCHES}


def check_locator(exe):
    """A planted difference is reported where it was planted."""
    data = open(exe, "rb").read()
    regions, _ = pe_layout(data)
    failures = []
    for region, inside in [("COFF header: TimeDateStamp", 0), ("optional header: CheckSum", 1),
                           ("section .rsrc", 0x10)]:
        changed = bytearray(data)
        changed[next(r[0] for r in regions if r[2] == region) + inside] ^= 0xFF
        report = first_difference(data, bytes(changed))
        if region not in report.splitlines()[0]:
            failures.append(f"a change in {region} was reported as: {report}")
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("source", help="the source tree")
    ap.add_argument("work", help="a folder for the two copies")
    args = ap.parse_args()
    root = os.path.abspath(args.source)
    work = os.path.abspath(args.work)
    files = source_files(root)
    # Different depths and lengths, so that a path that leaks in shows up.
    trees = [os.path.join(work, "a"), os.path.join(work, "elsewhere", "a-second-clone")]
    settings = [({"TZ": "UTC"}, 0o022),
                ({"TZ": "Asia/Shanghai", "SOURCE_DATE_EPOCH": "1283126400"}, 0o077)]
    builds = []
    for tree, (env, umask) in zip(trees, settings):
        copy_tree(root, files, tree)
        builds.append(build(tree, env, umask))

    failures = []
    for arch in ARCHES:
        a, b = (open(exes[arch], "rb").read() for exes in builds)
        report = first_difference(a, b)
        if report:
            failures.append(f"{arch}: the two builds differ\n{report}")
        else:
            print(f"{arch}: {len(a)} bytes, identical")
    failures += check_locator(builds[0]["x86_64"])
    for f in failures:
        print("FAIL:", f)
    if not failures:
        for tree in trees:
            shutil.rmtree(tree, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
