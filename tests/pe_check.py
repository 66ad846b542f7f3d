#!/usr/bin/env python3
"""Static checks of a built Talvix.exe: machine, GUI subsystem, imports only from
Windows' own DLLs and, for the XP build, only functions that Windows XP has."""
import argparse
import re
import subprocess
import sys

SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "shell32.dll",
    "comctl32.dll", "advapi32.dll", "ole32.dll", "shlwapi.dll", "uxtheme.dll",
}
MAGIC = {"i686": "010b", "x86_64": "020b"}


def read_pe(objdump, exe):
    text = subprocess.run([objdump, "-p", exe], check=True, capture_output=True,
                          text=True).stdout
    magic = re.search(r"^Magic\s+([0-9a-f]+)", text, re.M)
    subsystem = re.search(r"^Subsystem\s+([0-9a-f]+)", text, re.M)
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
    return (magic.group(1) if magic else None,
            int(subsystem.group(1), 16) if subsystem else None, imports)


def load_api(path):
    api = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if len(line) == 2:
                api.add((line[0].lower(), line[1]))
    return api


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("objdump")
    ap.add_argument("exe")
    ap.add_argument("--machine", choices=MAGIC, required=True)
    ap.add_argument("--xp-api", help="functions that Windows XP provides, one 'dll name' a line")
    args = ap.parse_args()

    magic, subsystem, imports = read_pe(args.objdump, args.exe)
    failures = []
    if magic != MAGIC[args.machine]:
        failures.append(f"optional header magic {magic}, want {MAGIC[args.machine]}")
    if subsystem != 2:
        failures.append(f"subsystem {subsystem}, want 2 (Windows GUI)")
    if not imports:
        failures.append("no imports found")
    for dll in sorted(set(imports) - SYSTEM_DLLS):
        failures.append(f"imports {dll}, which is not a Windows system DLL")
    if args.xp_api:
        api = load_api(args.xp_api)
        for dll, names in sorted(imports.items()):
            for name in sorted(names):
                if (dll, name) not in api:
                    failures.append(f"{dll}!{name} is not known to exist on Windows XP SP3")

    count = sum(len(n) for n in imports.values())
    print(f"{args.exe}: {args.machine}, {len(imports)} DLLs, {count} imported functions")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
