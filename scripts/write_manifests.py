#!/usr/bin/env python3
"""Writes the package managers' manifests of a release: Scoop's (the zips)
and winget's set (the installers), from the files in the release folder.

    write_manifests.py DIST --version V --url BASE --site URL --publisher NAME

BASE is the folder the release's files are downloaded from. The manifests go
to DIST/scoop/orvanne.json and DIST/winget/.
"""
import argparse
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pack_msi import package_version, product_code, upgrade_code  # noqa: E402

IDENTIFIER = "Orvanne.Orvanne"
MANIFEST_VERSION = "1.6.0"
LICENSE = "MIT"
DESCRIPTION = {
    "zh-CN": "在托盘中运行,按你的选择禁止或允许关闭、重启和注销计算机。",
    "en-US": "Sits in the notification area and forbids or allows shutting down, "
             "restarting and logging off the computer, as you choose.",
}
ARCHES = {"x86": ("32bit", "x86"), "x64": ("64bit", "x64")}  # file suffix -> Scoop, winget


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def yaml_document(schema, fields):
    """YAML from plain values; strings written as JSON strings, which YAML reads the same."""
    lines = [f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{schema}"
             f".{MANIFEST_VERSION}.schema.json", ""]

    def put(value, indent, prefix):
        pad = " " * indent
        if isinstance(value, dict):
            first = True
            for k, v in value.items():
                lead = prefix if first else pad
                first = False
                if isinstance(v, (dict, list)):
                    lines.append(f"{lead}{k}:")
                    put(v, indent + 2, " " * (indent + 2))
                else:
                    lines.append(f"{lead}{k}: {json.dumps(v, ensure_ascii=False)}")
        elif isinstance(value, list):
            for item in value:
                if isinstance(item, dict):
                    put(item, indent + 2, pad + "- ")
                else:
                    lines.append(f"{pad}- {json.dumps(item, ensure_ascii=False)}")

    put(fields, 0, "")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dist")
    for name in ("--version", "--url", "--site", "--publisher"):
        ap.add_argument(name, required=True)
    a = ap.parse_args()
    base = a.url.rstrip("/") + "/"
    name = f"Orvanne-{a.version}"

    scoop = {
        "version": a.version,
        "description": f"{DESCRIPTION['zh-CN']} {DESCRIPTION['en-US']}",
        "homepage": a.site,
        "license": LICENSE,
        "architecture": {
            scoop_arch: {"url": f"{base}{name}-{arch}.zip",
                         "hash": sha256(os.path.join(a.dist, f"{name}-{arch}.zip")),
                         "extract_dir": f"{name}-{arch}"}
            for arch, (scoop_arch, _) in sorted(ARCHES.items(), key=lambda p: p[1][0], reverse=True)
        },
        "shortcuts": [["Talvix.exe", "Orvanne"]],
    }
    os.makedirs(os.path.join(a.dist, "scoop"))
    with open(os.path.join(a.dist, "scoop", "orvanne.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps(scoop, ensure_ascii=False, indent=4) + "\n")

    common = {"PackageIdentifier": IDENTIFIER, "PackageVersion": a.version}
    installers = []
    for arch, (_, winget_arch) in ARCHES.items():
        code = "{%s}" % product_code(a.version, arch)
        installers.append({
            "Architecture": winget_arch,
            "InstallerUrl": f"{base}{name}-{arch}.msi",
            "InstallerSha256": sha256(os.path.join(a.dist, f"{name}-{arch}.msi")).upper(),
            "ProductCode": code,
            # Add/Remove Programs shows the installer's version, not the program's.
            "AppsAndFeaturesEntries": [{
                "DisplayVersion": package_version(a.version),
                "ProductCode": code,
                "UpgradeCode": "{%s}" % str(upgrade_code()).upper(),
            }],
        })
    documents = {
        f"{IDENTIFIER}.yaml": ("version", {
            **common, "DefaultLocale": "zh-CN",
            "ManifestType": "version", "ManifestVersion": MANIFEST_VERSION}),
        f"{IDENTIFIER}.installer.yaml": ("installer", {
            **common, "InstallerType": "msi", "Scope": "machine",
            "InstallModes": ["interactive", "silent", "silentWithProgress"],
            "UpgradeBehavior": "install", "Installers": installers,
            "ManifestType": "installer", "ManifestVersion": MANIFEST_VERSION}),
    }
    for locale, kind in (("zh-CN", "defaultLocale"), ("en-US", "locale")):
        documents[f"{IDENTIFIER}.locale.{locale}.yaml"] = (kind, {
            **common, "PackageLocale": locale, "Publisher": a.publisher, "PublisherUrl": a.site,
            "PackageName": "Orvanne", "PackageUrl": a.site, "License": LICENSE,
            "ShortDescription": DESCRIPTION[locale],
            "ManifestType": kind, "ManifestVersion": MANIFEST_VERSION})
    folder = os.path.join(a.dist, "winget")
    os.makedirs(folder)
    for file, (schema, fields) in documents.items():
        with open(os.path.join(folder, file), "w", encoding="utf-8") as f:
            f.write(yaml_document(schema, fields))


if __name__ == "__main__":
    sys.exit(main())
