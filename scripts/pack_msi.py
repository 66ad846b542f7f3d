#!/usr/bin/env python3
"""Makes the Windows Installer package of one build with wixl, byte for byte
the same from the same commit.

    pack_msi.py OUT.msi --exe Talvix.exe --arch x86|x64 --version 1.0.20100830
                --time EPOCH --manufacturer NAME --site URL

wixl alone gives a new package each run (a random package code, the time of
the run in the summary and in the cabinet). Here the product code is derived
from the upgrade code, the version and the architecture; the executable's
date is the commit's; wixl runs with the clock stopped at that time; and the
package code is set afterwards from a hash of the content.
"""
import argparse
import datetime
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pack_release import windows_text  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(ROOT, "installer", "Orvanne.wxs")
ICON = os.path.join(ROOT, "res", "Talvix.ico")
LICENSE = os.path.join(ROOT, "LICENSE")
EPOCH_2000 = datetime.date(2000, 1, 1)


def upgrade_code():
    with open(SOURCE, encoding="utf-8") as f:
        return uuid.UUID(re.search(r'<\?define UpgradeCode = "([0-9A-F-]+)" \?>', f.read()).group(1))


def package_version(version):
    """Windows Installer compares major.minor.build, build at most 65535: a
    build field that is a date (YYYYMMDD) becomes the days since 2000-01-01."""
    major, minor, build = (version.split(".") + ["0", "0"])[:3]
    if int(build) > 65535:
        day = datetime.datetime.strptime(build, "%Y%m%d").date()
        build = str((day - EPOCH_2000).days)
    if int(major) > 255 or int(minor) > 255 or int(build) > 65535:
        raise ValueError(f"version {version} does not fit a package version")
    return f"{int(major)}.{int(minor)}.{int(build)}"


def product_code(version, arch):
    return str(uuid.uuid5(upgrade_code(), f"{package_version(version)} {arch}")).upper()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--exe", required=True)
    ap.add_argument("--arch", required=True, choices=("x86", "x64"))
    ap.add_argument("--version", required=True)
    ap.add_argument("--time", required=True, type=int)
    ap.add_argument("--manufacturer", required=True)
    ap.add_argument("--site", required=True)
    a = ap.parse_args()

    when = datetime.datetime.fromtimestamp(a.time, datetime.timezone.utc)
    # Stopped at the commit's time, in UTC, for wixl and msibuild alike.
    env = {**os.environ, "TZ": "UTC", "LC_ALL": "C"}
    stopped = ["faketime", "-f", when.strftime("%Y-%m-%d %H:%M:%S")]
    with tempfile.TemporaryDirectory() as work:
        # wixl takes sources relative to the folder it runs in.
        shutil.copyfile(a.exe, os.path.join(work, "Talvix.exe"))
        shutil.copyfile(ICON, os.path.join(work, "Talvix.ico"))
        # As in the zip: what Notepad on XP shows.
        with open(os.path.join(work, "LICENSE.txt"), "wb") as out:
            out.write(windows_text(LICENSE))
        for name in ("Talvix.exe", "Talvix.ico", "LICENSE.txt"):
            os.utime(os.path.join(work, name), (a.time, a.time))
        msi = os.path.join(work, "out.msi")
        defines = {"Arch": a.arch, "Version": package_version(a.version),
                   "ProductCode": product_code(a.version, a.arch),
                   "Manufacturer": a.manufacturer, "MakerSite": a.site}
        command = [*stopped, "wixl", "--arch", a.arch, "-o", msi, SOURCE]
        for name, value in defines.items():
            command += ["-D", f"{name}={value}"]
        subprocess.run(command, cwd=work, env=env, check=True)
        # What wixl has no attribute for: the command line's choices reach the
        # installing service whoever starts the install; the same version of
        # the other architecture is upgraded too (one Orvanne per machine).
        for query in ("UPDATE `Property` SET `Value` = 'AUTOSTART;FORBID;"
                      "WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED' "
                      "WHERE `Property` = 'SecureCustomProperties'",
                      "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'",
                      # Attributes: up to this version inclusive (512), and no
                      # feature states migrated (bit 1 clear): the registry search
                      # carries the choice, and a migrated logon entry would
                      # outlive AUTOSTART=0, or come from the other architecture's
                      # package without its FORBID.
                      "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, "
                      "`ActionProperty`) VALUES ('{%s}', '%s', 512, 'WIX_UPGRADE_DETECTED')"
                      % (str(upgrade_code()).upper(), package_version(a.version)),
                      # The event source's message file is an expandable string,
                      # as the event log documents it (wixl writes a plain one).
                      "UPDATE `Registry` SET `Value` = '#%[#Talvix.exe]' "
                      "WHERE `Name` = 'EventMessageFile'"):
            subprocess.run([*stopped, "msibuild", msi, "-q", query], env=env, check=True)

        # The package code names the package's content: a hash of the package
        # with a fixed code in its place.
        def set_code(code):
            subprocess.run([*stopped, "msibuild", msi, "-s", "Orvanne", a.manufacturer,
                            f"{'x64' if a.arch == 'x64' else 'Intel'};1033", "{%s}" % code],
                           env=env, check=True)
        set_code(uuid.UUID(int=0))
        with open(msi, "rb") as f:
            digest = hashlib.sha256(f.read()).digest()
        set_code(str(uuid.UUID(bytes=digest[:16], version=4)).upper())
        shutil.move(msi, a.out)


if __name__ == "__main__":
    sys.exit(main())
