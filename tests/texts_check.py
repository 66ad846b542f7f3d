#!/usr/bin/env python3
"""The string tables: every id of res/texts.h in every language's table
(res/texts_*.rc) exactly once and no other, each string ending in \\0, the same
%-fields in the same order in every language, no Chinese in the English table,
and every id used by the program.

    texts_check.py ROOT    (the repository)
"""
import glob
import os
import re
import sys

DEFINE = re.compile(r"^\s*#define\s+(IDS_\w+)\s+(\d+)\s*$", re.M)
# An id, or a quoted string of windres ("" is a quote inside it).
TOKEN = re.compile(r'//[^\n]*|(IDS_\w+)|"((?:[^"]|"")*)"|(\bEND\b)')
ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "0": "\0", "\\": "\\", '"': '"', "a": "\a"}
# As wsprintfW reads them.
SPECIFIER = re.compile(r"%[-#0]*(?:\d+)?(?:\.\d+)?(?:l|h|I64)?[a-zA-Z%]")
CJK = re.compile(r"[\u3000-\u303f\u3400-\u9fff\uf900-\ufaff\uff00-\uffef]")


def unescape(raw):
    out, i = [], 0
    raw = raw.replace('""', '"')
    while i < len(raw):
        if raw[i] == "\\" and i + 1 < len(raw):
            out.append(ESCAPES.get(raw[i + 1], raw[i + 1]))
            i += 2
        else:
            out.append(raw[i])
            i += 1
    return "".join(out)


def read_table(path, problems):
    """id -> list of strings (one each, if all is well); the table's language."""
    text = open(path, encoding="utf-8").read()
    language = re.search(r"^\s*LANGUAGE\s+(\w+)", text, re.M)
    body = text[text.index("BEGIN") + len("BEGIN"):] if "BEGIN" in text else ""
    table, current = {}, None
    for m in TOKEN.finditer(body):
        name, string, end = m.groups()
        if end:
            break
        if name:
            current = name
            table.setdefault(name, []).append("")
        elif string is not None:
            if current is None:
                problems.append(f"{path}: a string with no id")
                continue
            table[current][-1] += unescape(string)
    return table, language.group(1) if language else None


def main(root):
    problems = []
    header = open(os.path.join(root, "res", "texts.h"), encoding="utf-8").read()
    ids = {}
    for name, number in DEFINE.findall(header):
        if name in ids:
            problems.append(f"texts.h: {name} defined twice")
        if int(number) in ids.values():
            problems.append(f"texts.h: {name} takes the number {number} of another")
        ids[name] = int(number)
    paths = sorted(glob.glob(os.path.join(root, "res", "texts_*.rc")))
    if len(paths) < 2:
        problems.append("fewer than two languages' tables")
    fields = {}
    for path in paths:
        where = os.path.basename(path)
        table, language = read_table(path, problems)
        for name in ids:
            if name not in table:
                problems.append(f"{where}: no {name}")
        for name, strings in table.items():
            if name not in ids:
                problems.append(f"{where}: {name} is not in texts.h")
            if len(strings) != 1:
                problems.append(f"{where}: {name} {len(strings)} times")
            for s in strings:
                if not s.endswith("\0") or "\0" in s[:-1]:
                    problems.append(f"{where}: {name} does not end in \\0 (and only there)")
                specifiers = SPECIFIER.findall(s)
                if name in fields and fields[name][1] != specifiers:
                    problems.append(f"{where}: {name} has {specifiers}, {fields[name][0]} "
                                    f"{fields[name][1]}")
                fields.setdefault(name, (where, specifiers))
                if language == "LANG_ENGLISH" and CJK.search(s):
                    problems.append(f"{where}: {name} has Chinese: {s!r}")
        if language is None:
            problems.append(f"{where}: says no LANGUAGE")
    sources = ""
    for folder, _, files in os.walk(os.path.join(root, "src")):
        for f in files:
            if f.endswith((".cpp", ".h")):
                sources += open(os.path.join(folder, f), encoding="utf-8").read()
    for name in ids:
        if not re.search(r"\b" + name + r"\b", sources):
            problems.append(f"{name} is used nowhere in src/")
    for p in problems:
        print(p)
    print(f"{len(ids)} ids, {len(paths)} tables: " + ("not right" if problems else "right"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
