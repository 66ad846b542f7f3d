#!/usr/bin/env python3
"""The languages of a built Talvix.exe's resources: its string tables, version
resource and event-log message table each in Chinese (Simplified) and in
English (United States), and in no other language: a neutral block would be
the one every reader gets."""
import re
import subprocess
import sys

RT_STRING, RT_MESSAGETABLE, RT_VERSION = 6, 11, 16
WANTED = {0x0804, 0x0409}


def resources(objdump, exe):
    """(type, name, language) of every resource, from the directory objdump prints."""
    text = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    text = text[text.index("The .rsrc Resource Directory section"):]
    found, path = [], []
    for line in text.splitlines():
        # The depth shows in the indent: type, name, language.
        m = re.match(r"[0-9a-f]+( +)Entry: (?:ID: 0x([0-9a-f]+)|name: (.*?),)", line)
        if m:
            level = (len(m.group(1)) - 3) // 2
            path = path[:level] + [int(m.group(2), 16) if m.group(2) else m.group(3)]
            if level == 2:
                found.append(tuple(path))
    return found


def main():
    objdump, exe = sys.argv[1], sys.argv[2]
    found = resources(objdump, exe)
    failures = []
    for kind, label in ((RT_STRING, "string table"), (RT_VERSION, "version"),
                        (RT_MESSAGETABLE, "message table")):
        names = sorted({name for t, name, _ in found if t == kind})
        if not names:
            failures.append(f"no {label}")
        for name in names:
            languages = {lang for t, n, lang in found if t == kind and n == name}
            shown = ", ".join(f"{lang:04x}" for lang in sorted(languages))
            print(f"{label} {name}: {shown}")
            if languages != WANTED:
                failures.append(f"{label} {name} is in {shown}, not 0409 and 0804 alone")
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
