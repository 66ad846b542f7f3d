#!/usr/bin/env python3
"""Writes one release zip: a folder named like the zip, holding Talvix.exe, the
users' README.txt, the licence, LICENSE.txt, and the Group Policy templates in policies/.
The same inputs give the same bytes: fixed entry order, times and attributes."""
import argparse
import os
import time
import zipfile


def entry(name, when):
    info = zipfile.ZipInfo(name, date_time=time.gmtime(when)[:6])
    info.compress_type = zipfile.ZIP_DEFLATED
    # Fixed mode bits, not this machine's umask; Windows ignores them.
    info.create_system = 3
    info.external_attr = 0o100644 << 16
    return info


def windows_text(path, version=None):
    """UTF-8 with a byte-order mark and CRLF line ends: what Notepad on XP
    needs to show Chinese text and separate lines."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if version:
        text = text.replace("@VERSION@", version)
    return ("\ufeff" + text.replace("\r\n", "\n").replace("\n", "\r\n")).encode("utf-8")


def templates(folder):
    """The template and its languages, as Windows looks for them: (name in
    policies/, path), in a fixed order."""
    found = []
    for top, dirs, names in os.walk(folder):
        dirs.sort()
        for name in sorted(names):
            if name.endswith((".admx", ".adml")):
                path = os.path.join(top, name)
                found.append((os.path.relpath(path, folder).replace(os.sep, "/"), path))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("zip", help="the zip to write, named Orvanne-<version>-<arch>.zip")
    ap.add_argument("exe")
    ap.add_argument("readme", help="the users' text, UTF-8; @VERSION@ is replaced")
    ap.add_argument("license", help="the licence, UTF-8")
    ap.add_argument("--policies", required=True, help="the folder of the Group Policy templates")
    ap.add_argument("--version", required=True)
    ap.add_argument("--time", type=int, required=True, help="entry times, seconds since 1970")
    args = ap.parse_args()

    folder = args.zip.rsplit("/", 1)[-1].removesuffix(".zip")
    when = max(args.time, 315532800)  # zip times start in 1980
    with open(args.exe, "rb") as f:
        exe = f.read()
    with zipfile.ZipFile(args.zip, "w") as z:
        z.writestr(entry(f"{folder}/Talvix.exe", when), exe, compresslevel=9)
        z.writestr(entry(f"{folder}/README.txt", when), windows_text(args.readme, args.version),
                   compresslevel=9)
        z.writestr(entry(f"{folder}/LICENSE.txt", when), windows_text(args.license),
                   compresslevel=9)
        # As they are: XML that names its own encoding, read by the editor, not Notepad.
        for name, path in templates(args.policies):
            with open(path, "rb") as f:
                z.writestr(entry(f"{folder}/policies/{name}", when), f.read(), compresslevel=9)


if __name__ == "__main__":
    main()
