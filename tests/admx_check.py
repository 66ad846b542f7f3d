#!/usr/bin/env python3
"""The Group Policy templates: each policy writes the value the program reads,
every text is there in every language, the files are laid out as Windows looks
for them; and the administrators' page says what the templates hold.

    admx_check.py templates POLICIES        (the folder with Orvanne.admx)
    admx_check.py docs POLICIES PAGE README (docs/windows-users.md, docs/release-readme.txt)
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

NS = "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"
NAME = "Orvanne"
KEY = r"SOFTWARE\Policies\Orvanne"
# The values the program reads, each a REG_DWORD: name -> (Enabled, Disabled).
VALUES = {"Forbid": (1, 0), "Notice": (1, 0), "Exit": (0, 1)}
CULTURES = ("en-US", "zh-CN")
MANY = 1 << 30
# The order and count of the children the schema allows, for the elements used.
ORDER = {
    "policyDefinitions": [("policyNamespaces", 1, 1), ("supersededAdm", 0, MANY),
                          ("annotation", 0, MANY), ("resources", 1, 1), ("supportedOn", 0, 1),
                          ("categories", 0, 1), ("policies", 0, 1)],
    "policyNamespaces": [("target", 1, 1), ("using", 0, MANY)],
    "category": [("annotation", 0, MANY), ("parentCategory", 0, 1), ("seeAlso", 0, MANY),
                 ("keywords", 0, 1)],
    "policy": [("annotation", 0, MANY), ("parentCategory", 0, 1), ("seeAlso", 0, MANY),
               ("keywords", 0, 1), ("supportedOn", 1, 1), ("enabledValue", 0, 1),
               ("disabledValue", 0, 1), ("enabledList", 0, 1), ("disabledList", 0, 1),
               ("elements", 0, 1)],
    "policyDefinitionResources": [("displayName", 1, 1), ("description", 1, 1),
                                  ("annotation", 0, MANY), ("resources", 1, 1)],
    "adml-resources": [("stringTable", 0, 1), ("presentationTable", 0, 1)],
}
REFERENCE = re.compile(r"\$\((string|presentation)\.([^)]*)\)")

errors = []


def fail(message):
    errors.append(message)


def q(tag):
    return f"{{{NS}}}{tag}"


def local(element):
    namespace, _, tag = element.tag[1:].partition("}")
    if namespace != NS:
        fail(f"<{element.tag}>: not in the Group Policy namespace {NS}")
    return tag


def in_order(element, where, kind=None):
    """The children against the schema's sequence for the element."""
    sequence = ORDER[kind or local(element)]
    children = [local(c) for c in element]
    i = 0
    for tag, least, most in sequence:
        n = 0
        while i < len(children) and children[i] == tag:
            i, n = i + 1, n + 1
        if not least <= n <= most:
            most = most if most < MANY else "any"
            fail(f"{where}: {n} <{tag}>, the schema allows {least} to {most}")
    if i < len(children):
        fail(f"{where}: <{children[i]}> where the schema does not allow it "
             f"(children: {', '.join(children)})")


def parse(path):
    try:
        return ET.parse(path).getroot()
    except (ET.ParseError, OSError) as e:
        fail(f"{path}: not well-formed XML: {e}")
        return None


def version(text):
    return tuple(int(p) for p in text.split("."))


def strings_of(adml):
    """(id -> text of the string table, ids of the presentation table)."""
    resources = adml.find(q("resources"))
    table = resources.find(q("stringTable")) if resources is not None else None
    strings = {}
    for s in table if table is not None else []:
        if s.get("id") in strings:
            fail(f"string {s.get('id')} defined twice")
        strings[s.get("id")] = s.text or ""
    presentations = resources.find(q("presentationTable")) if resources is not None else None
    return strings, {p.get("id") for p in (presentations if presentations is not None else [])}


def load(folder):
    """The template and its languages, with the files' layout checked."""
    admx_path = os.path.join(folder, NAME + ".admx")
    found = sorted(os.listdir(folder))
    if found != sorted([NAME + ".admx", *CULTURES]):
        fail(f"{folder}: holds {found}, not {NAME}.admx and the folders {', '.join(CULTURES)}")
    languages = {}
    for culture in CULTURES:
        sub = os.path.join(folder, culture)
        names = sorted(os.listdir(sub)) if os.path.isdir(sub) else []
        # Windows takes an .adml by the .admx's own name, in the culture's folder.
        if names != [NAME + ".adml"]:
            fail(f"{sub}: holds {names}, not {NAME}.adml")
        path = os.path.join(sub, NAME + ".adml")
        if os.path.isfile(path):
            languages[culture] = parse(path)
    return parse(admx_path), languages


def check_templates(folder):
    admx, languages = load(folder)
    if admx is None or None in languages.values() or len(languages) != len(CULTURES):
        return
    if local(admx) != "policyDefinitions":
        fail(f"{NAME}.admx: the root is <{local(admx)}>, not <policyDefinitions>")
        return
    in_order(admx, f"{NAME}.admx")
    if admx.get("schemaVersion") != "1.0":
        fail(f"{NAME}.admx: schemaVersion {admx.get('schemaVersion')}, not 1.0")

    namespaces = admx.find(q("policyNamespaces"))
    if namespaces is None:
        return
    in_order(namespaces, "policyNamespaces")
    target = namespaces.find(q("target"))
    prefixes = {u.get("prefix"): u.get("namespace") for u in namespaces.findall(q("using"))}
    own = (target.get("namespace") or "") if target is not None else ""
    if target is None or not target.get("prefix") or not own.startswith(NAME + "."):
        fail(f"policyNamespaces: the target names no namespace of {NAME}'s own")
    elif target.get("namespace") in prefixes.values() or target.get("prefix") in prefixes:
        fail("policyNamespaces: the target's prefix or namespace is also a using's")
    resources = admx.find(q("resources"))
    required = resources.get("minRequiredRevision") if resources is not None else None

    # Every name a reference may reach: this file's own, or another's by its prefix.
    definitions = f"{q('supportedOn')}/{q('definitions')}/{q('definition')}"
    supported = {d.get("name") for d in admx.iterfind(definitions)}
    categories = {}
    for c in admx.iterfind(f"{q('categories')}/{q('category')}"):
        in_order(c, f"category {c.get('name')}")
        categories[c.get("name")] = c

    def reachable(ref, own, what, where):
        prefix, colon, name = (ref or "").rpartition(":")
        if colon and prefix != target.get("prefix"):
            if prefix not in prefixes:
                fail(f"{where}: {what} {ref} names the prefix {prefix}, which no <using> declares")
        elif name not in own:
            fail(f"{where}: {what} {ref} is not defined")

    for c in categories.values():
        if c.find(q("parentCategory")) is not None:
            reachable(ref_of(c, "parentCategory"), categories, "category",
                      f"category {c.get('name')}")

    policies = admx.findall(f"{q('policies')}/{q('policy')}")
    seen, names = {}, set()
    for p in policies:
        name, value = p.get("name"), p.get("valueName")
        where = f"policy {name}"
        in_order(p, where)
        if name in names:
            fail(f"{where}: a second policy of that name")
        names.add(name)
        if p.get("class") != "Both":
            fail(f"{where}: class {p.get('class')}, not Both (the computer's and the user's)")
        if p.get("key") != KEY:
            fail(f"{where}: key {p.get('key')}, not {KEY}")
        if value not in VALUES:
            fail(f"{where}: valueName {value}, which the program does not read "
                 f"(it reads {', '.join(VALUES)})")
            continue
        if value in seen:
            fail(f"{where}: value {value} is already written by policy {seen[value]}")
        seen[value] = name
        for state, expected in zip(("enabledValue", "disabledValue"), VALUES[value]):
            found = p.find(q(state))
            written = [(local(c), c.get("value")) for c in (found if found is not None else [])]
            if written != [("decimal", str(expected))]:
                fail(f"{where}: {state} writes {written or 'nothing'}, not REG_DWORD {expected}")
        for extra in ("enabledList", "disabledList", "elements"):
            if p.find(q(extra)) is not None:
                fail(f"{where}: <{extra}> writes values the program does not read")
        reachable(ref_of(p, "parentCategory"), categories, "category", where)
        reachable(ref_of(p, "supportedOn"), supported, "supportedOn", where)
    for value in VALUES:
        if value not in seen:
            fail(f"no policy writes {value}, which the program reads")

    # Every reference of the template, defined in every language, and nothing more.
    references = {"string": set(), "presentation": set()}
    for element in admx.iter():
        for attribute, text in element.attrib.items():
            for kind, ident in REFERENCE.findall(text):
                references[kind].add(ident)
            if attribute in ("displayName", "explainText") and not REFERENCE.fullmatch(text):
                fail(f"<{local(element)}> {attribute}=\"{text}\": not a $(string.…) reference")
            if attribute == "presentation" and not REFERENCE.fullmatch(text):
                fail(f"<{local(element)}> presentation=\"{text}\": "
                     "not a $(presentation.…) reference")
    tables = {}
    for culture, adml in languages.items():
        where = f"{culture}/{NAME}.adml"
        if local(adml) != "policyDefinitionResources":
            fail(f"{where}: the root is <{local(adml)}>, not <policyDefinitionResources>")
            continue
        in_order(adml, where)
        if adml.find(q("resources")) is not None:
            in_order(adml.find(q("resources")), f"{where} resources", "adml-resources")
        if adml.get("schemaVersion") != admx.get("schemaVersion"):
            fail(f"{where}: schemaVersion {adml.get('schemaVersion')}, the template's is "
                 f"{admx.get('schemaVersion')}")
        try:
            if version(adml.get("revision")) < version(required):
                fail(f"{where}: revision {adml.get('revision')}, below the template's "
                     f"minRequiredRevision {required}")
        except (AttributeError, ValueError):
            fail(f"{where}: revision {adml.get('revision')} or minRequiredRevision {required} "
                 "is not a version")
        strings, presentations = strings_of(adml)
        tables[culture] = strings
        for kind, defined in (("string", set(strings)), ("presentation", presentations)):
            for ident in sorted(references[kind] - defined):
                fail(f"{where}: $({kind}.{ident}) is used by the template but not defined")
            for ident in sorted(defined - references[kind]):
                fail(f"{where}: {kind} {ident} is defined but the template never uses it")
        for ident, text in strings.items():
            if not text.strip():
                fail(f"{where}: string {ident} is empty")
            # Text is shown as written: indentation would show in the help pane.
            for line in text.split("\n"):
                if line != line.strip():
                    fail(f"{where}: string {ident} has a line with spaces around it: {line!r}")
    if len(tables) == len(CULTURES) and len({frozenset(t) for t in tables.values()}) != 1:
        a, b = (set(tables[c]) for c in CULTURES)
        fail(f"the languages define different strings: {sorted(a ^ b)}")

    # Each language in its own words; the registry place named in every help text.
    for culture, strings in tables.items():
        where = f"{culture}/{NAME}.adml"
        for p in policies:
            shown = display_name(p, strings)
            chinese = re.search(r"[\u4e00-\u9fff]", shown)
            if culture == "zh-CN" and not chinese:
                fail(f"{where}: policy {p.get('name')} is shown as {shown!r}, not in Chinese")
            if culture == "en-US" and not shown.isascii():
                fail(f"{where}: policy {p.get('name')} is shown as {shown!r}, not in English")
            explain = REFERENCE.fullmatch(p.get("explainText") or "")
            help_text = strings.get(explain.group(2), "") if explain else ""
            for needed in (KEY, p.get("valueName"), "REG_DWORD"):
                if needed not in help_text:
                    fail(f"{where}: the help of policy {p.get('name')} does not name {needed}")


def ref_of(element, tag):
    child = element.find(q(tag))
    return child.get("ref") if child is not None else None


def display_name(element, strings):
    m = REFERENCE.fullmatch(element.get("displayName") or "")
    return strings.get(m.group(2), "") if m else ""


REG = re.compile(r"reg (add|delete) \"?(HKLM|HKCU)\\([^\" ]+)\"? /v (\S+)(?: /t (\S+) /d (\S+))?",
                 re.IGNORECASE)
# Where the editor lists the policies, in each language: the category's name follows.
TEMPLATES_NODE = {"zh-CN": "管理模板 → ", "en-US": "Administrative Templates → "}


def halves(path, english):
    """The Chinese and the English half of a page, by the heading of the second."""
    with open(path, encoding="utf-8") as f:
        chinese, _, rest = f.read().partition(english)
    if not rest:
        fail(f"{path}: no English half ({english.strip()})")
    return {"zh-CN": chinese, "en-US": rest}


def check_registry_commands(where, text):
    """Every reg command names a value the program reads, as it reads it; the
    values added, by hive."""
    added = set()
    for verb, hive, key, value, kind, data in REG.findall(text):
        command = f"reg {verb} {hive}\\{key} /v {value}"
        if key != KEY:
            fail(f"{where}: {command}: key {key}, not {KEY}")
        if value not in VALUES:
            fail(f"{where}: {command}: the program reads no value {value}")
        if verb.lower() == "add":
            added.add((hive.upper(), value))
            if kind != "REG_DWORD" or data not in ("0", "1"):
                fail(f"{where}: {command}: /t {kind} /d {data}, not a REG_DWORD of 0 or 1")
    if not added:
        fail(f"{where}: no reg add for machines without Group Policy")
    return added


def check_docs(folder, page, readme):
    admx, languages = load(folder)
    if admx is None or len(languages) != len(CULTURES) or None in languages.values():
        return
    category = admx.find(f"{q('categories')}/{q('category')}")
    for culture, half in halves(page, "\n## English\n").items():
        where = f"{page} ({culture} half)"
        strings, _ = strings_of(languages[culture])
        # The names the editor shows, as the page gives them.
        for p in admx.iterfind(f"{q('policies')}/{q('policy')}"):
            shown = display_name(p, strings)
            if shown not in half:
                fail(f"{where}: policy {p.get('name')} is not named as the editor shows it: "
                     f"{shown!r}")
        node = TEMPLATES_NODE[culture] + display_name(category, strings)
        if node not in half:
            fail(f"{where}: no {node!r}, where the editor lists the policies")
        for place in (NAME + ".admx", NAME + ".adml", *CULTURES, r"%SystemRoot%\PolicyDefinitions",
                      r"SYSVOL\<domain>\Policies\PolicyDefinitions"):
            if place not in half:
                fail(f"{where}: where the templates go does not name {place}")
        added = check_registry_commands(where, half)
        for value in VALUES:
            if not any(v == value for _, v in added):
                fail(f"{where}: no reg add for {value}")
        if {h for h, _ in added} != {"HKLM", "HKCU"}:
            fail(f"{where}: reg add for {sorted({h for h, _ in added})}, not both HKLM and HKCU")
    # The zips' text: the folder, where the templates go, and an example.
    for culture, half in halves(readme, "\n[English]\n").items():
        where = f"{readme} ({culture} half)"
        strings, _ = strings_of(languages[culture])
        for needed in ("policies", NAME + ".admx", r"%SystemRoot%\PolicyDefinitions",
                       TEMPLATES_NODE[culture] + display_name(category, strings)):
            if needed not in half:
                fail(f"{where}: does not name {needed}")
        check_registry_commands(where, half)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "templates":
        check_templates(sys.argv[2])
    elif len(sys.argv) == 5 and sys.argv[1] == "docs":
        check_docs(*sys.argv[2:])
    else:
        sys.exit(__doc__)
    for message in errors:
        print("FAIL:", message)
    if errors:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
