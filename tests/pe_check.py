#!/usr/bin/env python3
"""Static checks of a built Talvix.exe: machine, GUI subsystem, ASLR and DEP, no
section both writable and executable, imports only from Windows' own DLLs and,
for the XP build, only functions that Windows XP has; and its size budget: the
whole file, and the file less its resources (the code and its data).

  pe_check.py OBJDUMP EXE --machine M [--xp-api FILE]   the checks
  pe_check.py --sizes EXE                                 the size figures only"""
import argparse
import re
import struct
import subprocess
import sys

SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "shell32.dll",
    "comctl32.dll", "advapi32.dll", "ole32.dll", "shlwapi.dll", "uxtheme.dll",
}
MAGIC = {"i686": "010b", "x86_64": "020b"}
DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA = 0x40, 0x100, 0x20
RELOCS_STRIPPED = 0x1
# Bytes, per build. The resources (icon, texts, manifest) are counted in the
# whole file only. The budget is 128 KB whole and 64 KB less the resources;
# each run prints what is left of it.
BUDGET_WHOLE = 128 * 1024
BUDGET_LESS_RESOURCES = 64 * 1024
WHOLE_LIMIT = BUDGET_WHOLE
LESS_RESOURCES_LIMIT = BUDGET_LESS_RESOURCES


def section_sizes(exe):
    """(file size, [(name, virtual size, size in the file)]), from the headers."""
    with open(exe, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    table = pe + 24 + optional_size
    sections = []
    for i in range(count):
        at = table + 40 * i
        name = data[at:at + 8].rstrip(b"\0").decode("ascii", "replace")
        virtual, _, raw = struct.unpack_from("<III", data, at + 8)
        sections.append((name, virtual, raw))
    return len(data), sections


def size_budget(exe):
    """Lines that give the figures, and the failures."""
    whole, sections = section_sizes(exe)
    resources = sum(raw for name, _, raw in sections if name == ".rsrc")
    less = whole - resources
    lines = [f"size: whole file {whole} bytes (limit {WHOLE_LIMIT}), less its resources "
             f"{less} bytes (limit {LESS_RESOURCES_LIMIT}), resources {resources} bytes",
             f"budget: {whole - BUDGET_WHOLE:+d} bytes whole, "
             f"{less - BUDGET_LESS_RESOURCES:+d} less its resources",
             "sections (in memory / in the file): "
             + ", ".join(f"{name} {virtual}/{raw}" for name, virtual, raw in sections)]
    failures = []
    if whole > WHOLE_LIMIT:
        failures.append(f"the file takes {whole} bytes, {whole - WHOLE_LIMIT} over {WHOLE_LIMIT}")
    if less > LESS_RESOURCES_LIMIT:
        failures.append(f"the file less its resources takes {less} bytes, "
                        f"{less - LESS_RESOURCES_LIMIT} over {LESS_RESOURCES_LIMIT}")
    return lines, failures


def read_sections(objdump, exe):
    """(name, flags) of every section."""
    text = subprocess.run([objdump, "-h", exe], check=True, capture_output=True,
                          text=True).stdout
    sections, name = [], None
    for line in text.splitlines():
        m = re.match(r"\s*\d+\s+(\S+)\s+[0-9a-f]+", line)
        if m:
            name = m.group(1)
        elif name and line.strip():
            sections.append((name, {f.strip() for f in line.split(",")}))
            name = None
    return sections


def read_pe(objdump, exe):
    text = subprocess.run([objdump, "-p", exe], check=True, capture_output=True,
                          text=True).stdout
    magic = re.search(r"^Magic\s+([0-9a-f]+)", text, re.M)
    subsystem = re.search(r"^Subsystem\s+([0-9a-f]+)", text, re.M)
    dll_flags = re.search(r"^DllCharacteristics\s+([0-9a-f]+)", text, re.M)
    file_flags = re.search(r"^Characteristics\s+0x([0-9a-f]+)", text, re.M)
    imports = {}
    dll = None
    for line in text.splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            dll = m.group(1).lower()
            imports.setdefault(dll, set())
            continue
        if not line.strip():
            dll = None
            continue
        m = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)
        if dll and m:
            imports[dll].add(m.group(1))
    return {
        "magic": magic.group(1) if magic else None,
        "subsystem": int(subsystem.group(1), 16) if subsystem else None,
        "dll_flags": int(dll_flags.group(1), 16) if dll_flags else 0,
        "file_flags": int(file_flags.group(1), 16) if file_flags else 0,
        "imports": imports,
    }


def load_api(path):
    api = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if len(line) == 2:
                api.add((line[0].lower(), line[1]))
    return api


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--sizes":
        whole, sections = section_sizes(sys.argv[2])
        print(whole, whole - sum(raw for name, _, raw in sections if name == ".rsrc"))
        return 0
    ap = argparse.ArgumentParser()
    ap.add_argument("objdump")
    ap.add_argument("exe")
    ap.add_argument("--machine", choices=MAGIC, required=True)
    ap.add_argument("--xp-api", help="functions that Windows XP provides, one 'dll name' a line")
    args = ap.parse_args()

    pe = read_pe(args.objdump, args.exe)
    magic, subsystem, imports = pe["magic"], pe["subsystem"], pe["imports"]
    failures = []
    if magic != MAGIC[args.machine]:
        failures.append(f"optional header magic {magic}, want {MAGIC[args.machine]}")
    if subsystem != 2:
        failures.append(f"subsystem {subsystem}, want 2 (Windows GUI)")
    if not imports:
        failures.append("no imports found")
    dll_flags, file_flags = pe["dll_flags"], pe["file_flags"]
    wanted = DYNAMIC_BASE | NX_COMPAT | (HIGH_ENTROPY_VA if args.machine == "x86_64" else 0)
    if dll_flags & wanted != wanted:
        failures.append(f"DllCharacteristics {dll_flags:#06x} lacks {wanted & ~dll_flags:#06x} "
                        "(ASLR, DEP, high-entropy ASLR)")
    sections = read_sections(args.objdump, args.exe)
    if file_flags & RELOCS_STRIPPED or not any(n == ".reloc" for n, _ in sections):
        failures.append("no relocations: the image cannot move, ASLR has nothing to work with")
    for name, flags in sections:
        if "CODE" in flags and "READONLY" not in flags:
            failures.append(f"section {name} is both writable and executable")
    for dll in sorted(set(imports) - SYSTEM_DLLS):
        failures.append(f"imports {dll}, which is not a Windows system DLL")
    if args.xp_api:
        api = load_api(args.xp_api)
        for dll, names in sorted(imports.items()):
            for name in sorted(names):
                if (dll, name) not in api:
                    failures.append(f"{dll}!{name} is not known to exist on Windows XP SP3")

    size_lines, size_failures = size_budget(args.exe)
    failures += size_failures

    count = sum(len(n) for n in imports.values())
    print(f"{args.exe}: {args.machine}, {len(imports)} DLLs, {count} imported functions")
    for line in size_lines:
        print(line)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
