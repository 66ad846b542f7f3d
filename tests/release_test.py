#!/usr/bin/env python3
"""The release command as a maintainer runs it: the archives, installers,
manifests and SHA256SUMS it writes, the signatures and time stamps it adds with
a throw-away CA and a time-stamp server on the loopback (checked with
osslsigncode, then the signed program guarding a session under Wine), the
installers as an administrator uses them under Wine (silent install with and
without the logon entry, upgrade, downgrade, the other architecture's package,
removal), and the refusals that leave dist/ as it was.

    release_test.py --root SRC --work DIR --exe X64 --exe-i686 X86
                    [--driver DRIVER.EXE --wine-run WINE-RUN.SH] [unittest names...]
"""
import argparse
import glob
import hashlib
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

import yaml

ARGS = None
VERSION = "1.0.20100830"
# What Add/Remove Programs shows: major.minor and the days from 2000-01-01 to 2010-08-30.
PACKAGE_VERSION = "1.0.3894"
ARCHES = {"x86": "exe_i686", "x64": "exe"}  # zip suffix -> the test build to match
PASSWORD = "correct horse"
# The one driver test that is a full guard cycle: Forbid refuses the real
# session end, Allow lets it end.
GUARD_CYCLE = "TalvixTest.ForbidWithoutNoticeRefusesSilentlyAndAllowAgainLetsGo"
# Started with /forbid /tray, as the logon entry of a fleet install starts it:
# no window at any moment, and the first real session end refused.
AT_LOGON = "Switches/StartsWith.TheChoicesAndWindowItNames/ForbidTray"


def work(*parts):
    path = os.path.join(ARGS.work, *parts)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return path


def release(name, *args, env=None):
    """Runs the release command into its own dist/ and temporary folder."""
    dist, tmp = work(name, "dist"), work(name, "tmp")
    os.makedirs(tmp, exist_ok=True)
    clean = {k: v for k, v in os.environ.items() if not k.startswith("ORVANNE_")}
    clean.update(env or {}, TMPDIR=tmp)
    r = subprocess.run(["bash", os.path.join(ARGS.root, "scripts", "release.sh"),
                        "--dist", dist, *args],
                       env=clean, capture_output=True, text=True)
    return r, dist, tmp


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def make_pki():
    """A throw-away CA, a code-signing certificate it issued (key encrypted
    with PASSWORD), and some bad material. Made once per run."""
    folder = work("pki", "")
    p = {n: os.path.join(folder, n) for n in (
        "ca.pem", "ca.key", "other-ca.pem", "other-ca.key", "signer.pem", "signer.key",
        "signer.csr", "expired.pem", "server.pem", "other.key", "garbage.pem",
        "password.txt", "wrong-password.txt", "code.ext", "server.ext",
        "tsa.pem", "tsa.key", "tsa.csr", "tsa.ext", "tsa.cnf", "tsa.serial")}
    if os.path.exists(p["wrong-password.txt"]):
        return p
    for ca, cn in (("ca", "Orvanne Throw-away CA"), ("other-ca", "Some Other CA")):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p[ca + ".key"],
                "-out", p[ca + ".pem"], "-days", "2", "-subj", "/CN=" + cn,
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign")
    openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
            "-aes-256-cbc", "-pass", "pass:" + PASSWORD, "-out", p["signer.key"])
    openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
            "-out", p["other.key"])
    openssl("req", "-new", "-key", p["signer.key"], "-passin", "pass:" + PASSWORD,
            "-subj", "/CN=Orvanne Test Signer", "-out", p["signer.csr"])
    for ext, usage in (("code.ext", "codeSigning"), ("server.ext", "serverAuth")):
        with open(p[ext], "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                    f"extendedKeyUsage={usage}\n")
    for cert, ext, days in (("signer.pem", "code.ext", "2"), ("server.pem", "server.ext", "2"),
                            ("expired.pem", "code.ext", "-1")):
        openssl("x509", "-req", "-in", p["signer.csr"], "-CA", p["ca.pem"], "-CAkey", p["ca.key"],
                "-set_serial", str(len(cert)), "-days", days, "-extfile", p[ext], "-out", p[cert])
    # A time-stamp authority's certificate from the same CA.
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", p["tsa.key"],
            "-subj", "/CN=Orvanne Throw-away TSA", "-out", p["tsa.csr"])
    with open(p["tsa.ext"], "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=critical,timeStamping\n")
    openssl("x509", "-req", "-in", p["tsa.csr"], "-CA", p["ca.pem"], "-CAkey", p["ca.key"],
            "-set_serial", "100", "-days", "2", "-extfile", p["tsa.ext"], "-out", p["tsa.pem"])
    with open(p["tsa.serial"], "w") as f:
        f.write("01\n")
    with open(p["tsa.cnf"], "w") as f:
        f.write(f"[tsa]\ndefault_tsa = here\n[here]\nserial = {p['tsa.serial']}\n"
                f"signer_cert = {p['tsa.pem']}\nsigner_key = {p['tsa.key']}\ncerts = {p['ca.pem']}\n"
                "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                "digests = sha256, sha384, sha512\ness_cert_id_alg = sha256\n")
    with open(p["garbage.pem"], "w") as f:
        f.write("-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n")
    with open(p["password.txt"], "w") as f:
        f.write(PASSWORD + "\n")
    with open(p["wrong-password.txt"], "w") as f:
        f.write("incorrect horse\n")
    return p


class TimeStampAuthority:
    """An RFC 3161 time-stamp server on the loopback, answering with `openssl ts`."""

    def __init__(self, config):
        folder = os.path.dirname(config)

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query, reply = os.path.join(folder, "query.tsq"), os.path.join(folder, "reply.tsr")
                with open(query, "wb") as f:
                    f.write(self.rfile.read(int(self.headers["Content-Length"])))
                ok = subprocess.run(["openssl", "ts", "-reply", "-config", config,
                                     "-queryfile", query, "-out", reply],
                                    capture_output=True).returncode == 0
                body = read(reply) if ok else b""
                self.send_response(200 if ok else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_port}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def zip_name(arch):
    return f"Orvanne-{VERSION}-{arch}.zip"


def msi_name(arch):
    return f"Orvanne-{VERSION}-{arch}.msi"


def released_names():
    return sorted([zip_name("x64"), zip_name("x86"), msi_name("x64"), msi_name("x86"),
                   "policies", "SHA256SUMS", "scoop", "winget"])


# The Group Policy templates, in each zip and beside the installers, as checked in.
TEMPLATES = ["Orvanne.admx", "en-US/Orvanne.adml", "zh-CN/Orvanne.adml"]


def template(name):
    return read(os.path.join(ARGS.root, "policies", name))


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(top, name), folder).replace(os.sep, "/")
                  for top, _, names in os.walk(folder) for name in names)


def msi_properties(path):
    out = subprocess.run(["msiinfo", "export", path, "Property"], check=True,
                         capture_output=True, text=True).stdout
    return dict(line.split("\t", 1) for line in out.splitlines()[3:])


def msi_table(path, table):
    """A table's rows, each a dict of column -> text."""
    out = subprocess.run(["msiinfo", "export", path, table], check=True,
                         capture_output=True, text=True).stdout.splitlines()
    columns = out[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in out[3:]]


def files_in_msi(path, folder):
    """The files the installer holds, by their place under Program Files."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    subprocess.run(["msiextract", "-C", folder, path], check=True, capture_output=True)
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(top, name)
            found[os.path.relpath(full, folder)] = read(full)
    return found


def sha256(path):
    return hashlib.sha256(read(path)).hexdigest()


def exe_in(dist, arch):
    with zipfile.ZipFile(os.path.join(dist, zip_name(arch))) as z:
        return z.read(f"Orvanne-{VERSION}-{arch}/Talvix.exe")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def license_text():
    """The licence as the zips and the installers carry it: UTF-8 with a
    byte-order mark and CRLF line ends, the MIT licence's words."""
    text = read(os.path.join(ARGS.root, "LICENSE"))
    assert text.startswith(b"MIT License"), text[:40]
    return b"\xef\xbb\xbf" + text.replace(b"\n", b"\r\n")


def build_exe(arch):
    return read(getattr(ARGS, ARCHES[arch]))


class ReleaseChecks(unittest.TestCase):
    def assertReleased(self, r, dist):
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(sorted(os.listdir(dist)), released_names())
        check = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=dist,
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout.count(": OK"), 4 + len(TEMPLATES), check.stdout)
        policies = os.path.join(dist, "policies")
        self.assertEqual(files_under(policies), sorted(TEMPLATES))
        for name in TEMPLATES:
            self.assertEqual(read(os.path.join(policies, name)), template(name), name)
            self.assertIn(f"policies/{name}: OK", check.stdout.splitlines())


class Unsigned(ReleaseChecks):
    @classmethod
    def setUpClass(cls):
        cls.first = release("unsigned-1")
        cls.second = release("unsigned-2")

    def test_archives_hold_the_build_and_the_users_text(self):
        r, dist, _ = self.first
        self.assertReleased(r, dist)
        for arch in ARCHES:
            folder = f"Orvanne-{VERSION}-{arch}/"
            with zipfile.ZipFile(os.path.join(dist, zip_name(arch))) as z:
                self.assertEqual(z.namelist(), [folder + "Talvix.exe", folder + "README.txt",
                                                folder + "LICENSE.txt",
                                                *(folder + "policies/" + t for t in TEMPLATES)])
                text = z.read(folder + "README.txt")
                self.assertEqual(z.read(folder + "LICENSE.txt"), license_text())
                for name in TEMPLATES:
                    self.assertEqual(z.read(folder + "policies/" + name), template(name), name)
            # The release's executables are the tested build, byte for byte.
            self.assertEqual(exe_in(dist, arch), build_exe(arch), arch)
            self.assertTrue(text.startswith(b"\xef\xbb\xbf"), "no byte-order mark for Notepad")
            self.assertNotIn(b"\n", text.replace(b"\r\n", b""), "a line end Notepad on XP cannot show")
            decoded = text.decode("utf-8-sig")
            self.assertIn(f"Orvanne {VERSION}", decoded)
            self.assertIn("退出程序", decoded)
            self.assertNotIn("@VERSION@", decoded)

    def test_a_second_release_gives_the_same_bytes(self):
        for (r, dist, _) in (self.first, self.second):
            self.assertReleased(r, dist)
        names = [os.path.relpath(f, self.first[1])
                 for f in glob.glob(os.path.join(self.first[1], "**"), recursive=True)
                 if os.path.isfile(f)]
        self.assertEqual(len(names), 10 + len(TEMPLATES), names)
        for name in names:
            self.assertEqual(read(os.path.join(self.first[1], name)),
                             read(os.path.join(self.second[1], name)), name)

    def test_installers_hold_the_build_and_say_what_they_are(self):
        r, dist, _ = self.first
        self.assertReleased(r, dist)
        codes = set()
        for arch in ARCHES:
            msi = os.path.join(dist, msi_name(arch))
            files = files_in_msi(msi, work("unsigned-1", "msi", arch))
            self.assertEqual(sorted(os.path.basename(f) for f in files), ["LICENSE.txt", "Talvix.exe"])
            for name, content in files.items():
                self.assertTrue(name.endswith("Orvanne/" + os.path.basename(name)), name)
                expected = build_exe(arch) if name.endswith("Talvix.exe") else license_text()
                self.assertEqual(content, expected, name)
            p = msi_properties(msi)
            self.assertEqual((p["ProductName"], p["ProductVersion"], p["Manufacturer"]),
                             ("Orvanne", PACKAGE_VERSION, "Orvanne"))
            self.assertEqual(p["ARPURLINFOABOUT"], "http://orvanne.test/")
            self.assertEqual(p["ARPNOMODIFY"], "1")
            self.assertEqual(p["ALLUSERS"], "1")
            self.assertIn("AUTOSTART;FORBID;", p["SecureCustomProperties"])
            conditions = subprocess.run(["msiinfo", "export", msi, "LaunchCondition"], check=True,
                                        capture_output=True, text=True).stdout
            self.assertIn("NOT WIX_DOWNGRADE_DETECTED\tA newer version of Orvanne is already "
                          "installed. Remove it first to install this one.", conditions)
            # Windows would carry an earlier package's logon entry over (bit 1,
            # msidbUpgradeAttributesMigrateFeatures) against AUTOSTART=0, or
            # from the other architecture's package without its FORBID; Wine
            # does not, so this is said here.
            upgrades = msi_table(msi, "Upgrade")
            self.assertEqual(len(upgrades), 2, upgrades)
            for row in upgrades:
                self.assertEqual(int(row["Attributes"]) & 1, 0, f"{arch}: migrates features: {row}")
            # The event source's message file, an expandable string ("#%") as
            # the event log documents it; the machine tests read only the text.
            [message_file] = [row for row in msi_table(msi, "Registry")
                              if row["Name"] == "EventMessageFile"]
            self.assertEqual(message_file["Value"], "#%[#Talvix.exe]")
            codes.add((p["UpgradeCode"], p["ProductCode"]))
        # One product per machine: the packages differ, their family does not.
        self.assertEqual(len({u for u, _ in codes}), 1)
        self.assertEqual(len({c for _, c in codes}), 2)

    def test_manifests_name_the_published_files(self):
        r, dist, _ = self.first
        self.assertReleased(r, dist)
        self.assertIn("Manifests point at http://orvanne.test/download", r.stdout)
        self.assertManifests(dist, "http://orvanne.test/download/", "http://orvanne.test/")

    def assertManifests(self, dist, base, site):
        with open(os.path.join(dist, "scoop", "orvanne.json"), encoding="utf-8") as f:
            scoop = json.load(f)
        self.assertEqual(scoop["version"], VERSION)
        self.assertEqual(scoop["homepage"], site)
        self.assertEqual(scoop["license"], "MIT")
        self.assertTrue(scoop["description"])
        self.assertEqual(scoop["shortcuts"], [["Talvix.exe", "Orvanne"]])
        self.assertEqual(sorted(scoop["architecture"]), ["32bit", "64bit"])
        for scoop_arch, arch in (("32bit", "x86"), ("64bit", "x64")):
            entry = scoop["architecture"][scoop_arch]
            self.assertEqual(entry, {"url": base + zip_name(arch),
                                     "hash": sha256(os.path.join(dist, zip_name(arch))),
                                     "extract_dir": f"Orvanne-{VERSION}-{arch}"})

        folder = os.path.join(dist, "winget")
        docs = {}
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                text = f.read()
            self.assertTrue(text.startswith("# yaml-language-server: $schema=https://aka.ms/"
                                            "winget-manifest."), name)
            docs[name] = yaml.safe_load(text)
        self.assertEqual(sorted(docs), ["Orvanne.Orvanne.installer.yaml",
                                        "Orvanne.Orvanne.locale.en-US.yaml",
                                        "Orvanne.Orvanne.locale.zh-CN.yaml",
                                        "Orvanne.Orvanne.yaml"])
        # The fields each kind of manifest requires (schema 1.6.0).
        required = {
            "version": {"DefaultLocale"},
            "installer": {"Installers"},
            "defaultLocale": {"PackageLocale", "Publisher", "PackageName", "License",
                              "ShortDescription"},
            "locale": {"PackageLocale"},
        }
        kinds = {}
        for name, doc in docs.items():
            self.assertEqual(doc["ManifestVersion"], "1.6.0", name)
            self.assertEqual((doc["PackageIdentifier"], doc["PackageVersion"]),
                             ("Orvanne.Orvanne", VERSION), name)
            kinds[doc["ManifestType"]] = doc
            self.assertLessEqual(required[doc["ManifestType"]], set(doc), name)
            for value in doc.values():
                self.assertNotIn(value, ("", None), name)
        self.assertEqual(sorted(kinds), sorted(required))
        self.assertEqual(kinds["version"]["DefaultLocale"], "zh-CN")
        self.assertEqual(kinds["defaultLocale"]["PackageLocale"], "zh-CN")
        self.assertEqual(kinds["locale"]["PackageLocale"], "en-US")
        for kind in ("defaultLocale", "locale"):
            self.assertEqual(kinds[kind]["License"], "MIT", kind)
        installer = kinds["installer"]
        self.assertEqual((installer["InstallerType"], installer["Scope"]), ("msi", "machine"))
        self.assertEqual([i["Architecture"] for i in installer["Installers"]], ["x86", "x64"])
        for entry in installer["Installers"]:
            arch = entry["Architecture"]
            msi = os.path.join(dist, msi_name(arch))
            p = msi_properties(msi)
            self.assertEqual(entry["InstallerUrl"], base + msi_name(arch))
            self.assertEqual(entry["InstallerSha256"], sha256(msi).upper())
            self.assertEqual(entry["ProductCode"], p["ProductCode"])
            self.assertEqual(entry["AppsAndFeaturesEntries"],
                             [{"DisplayVersion": PACKAGE_VERSION, "ProductCode": p["ProductCode"],
                               "UpgradeCode": p["UpgradeCode"]}])

    def test_says_it_is_unsigned_and_built_with_placeholders(self):
        r, _, tmp = self.first
        self.assertIn("UNSIGNED", r.stderr)
        self.assertIn("placeholder", r.stderr)
        self.assertIn("MakerSiteHost=orvanne.test", r.stderr)
        self.assertIn("ContactEmail=me@orvanne.test", r.stderr)
        self.assertEqual(os.listdir(tmp), [], "the release left its work folder behind")

    def test_settings_are_given_as_to_cmake(self):
        settings = work("settings.cmake")
        with open(settings, "w") as f:
            f.write('set(PartnerSiteHost2 "two.release-check.net:8080" CACHE STRING "")\n'
                    'set(PartnerSiteHost3 "three.release-check.net" CACHE STRING "")\n')
        r, dist, _ = release("real-settings", "-DMakerSiteHost=maker.release-check.net",
                             "-D", "PartnerSiteHost1=one.release-check.net", "-C", settings,
                             "-DContactEmail=me@release-check.net",
                             "-DDownloadUrl=https://files.release-check.net/orvanne/1.0")
        self.assertReleased(r, dist)
        self.assertNotIn("placeholder", r.stderr)
        self.assertManifests(dist, "https://files.release-check.net/orvanne/1.0/",
                             "http://maker.release-check.net/")
        exe = exe_in(dist, "x64")
        for host in ("maker", "one", "two", "three"):
            self.assertIn(f"{host}.release-check.net".encode("utf-16-le"), exe, host)
        self.assertNotIn("orvanne.test".encode("utf-16-le"), exe)


class Signed(ReleaseChecks):
    @classmethod
    def setUpClass(cls):
        cls.pki = make_pki()
        tsa = TimeStampAuthority(cls.pki["tsa.cnf"])
        cls.tsa_url = tsa.url
        try:
            # Certificate and key from the environment, as a CI secret would give them.
            cls.result = release("signed", "--timestamp", tsa.url,
                                 env={"ORVANNE_SIGN_CERT": cls.pki["signer.pem"],
                                      "ORVANNE_SIGN_KEY": cls.pki["signer.key"],
                                      "ORVANNE_SIGN_PASSWORD": PASSWORD})
        finally:
            tsa.close()

    def setUp(self):
        r, dist, _ = self.result
        self.assertReleased(r, dist)
        self.dist = dist

    def extract(self, arch):
        path = work("signed", "exe", arch, "Talvix.exe")
        with open(path, "wb") as f:
            f.write(exe_in(self.dist, arch))
        return path

    def verify(self, exe, ca):
        return subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-TSA-CAfile", ca,
                               "-in", exe], capture_output=True, text=True)

    def test_says_who_signed(self):
        r = self.result[0]
        self.assertIn(f"Signed by: CN=Orvanne Test Signer, time-stamped by {self.tsa_url}", r.stdout)
        self.assertNotIn("UNSIGNED", r.stderr)

    def assertVerifiesAgainstItsCaOnly(self, path, arch):
        v = self.verify(path, self.pki["ca.pem"])
        self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
        self.assertIn("Signature verification: ok", v.stdout)
        self.assertIn("Timestamp Server Signature verification: ok", v.stdout)
        self.assertNotEqual(self.verify(path, self.pki["other-ca.pem"]).returncode, 0,
                            f"{arch}: verified against a CA that did not issue the certificate")

    def test_signatures_and_time_stamps_verify_against_their_ca_only(self):
        for arch in ARCHES:
            self.assertVerifiesAgainstItsCaOnly(self.extract(arch), arch)

    def test_installers_are_signed_and_carry_the_signed_programs(self):
        for arch in ARCHES:
            msi = os.path.join(self.dist, msi_name(arch))
            self.assertVerifiesAgainstItsCaOnly(msi, arch)
            files = files_in_msi(msi, work("signed", "msi", arch))
            by_name = {os.path.basename(name): content for name, content in files.items()}
            self.assertEqual(by_name, {"Talvix.exe": exe_in(self.dist, arch),
                                       "LICENSE.txt": license_text()}, arch)

    def test_without_the_signature_it_is_the_tested_build(self):
        for arch in ARCHES:
            stripped = work("signed", "stripped", arch + ".exe")
            subprocess.run(["osslsigncode", "remove-signature", "-in", self.extract(arch),
                            "-out", stripped], check=True, capture_output=True)
            self.assertEqual(read(stripped), build_exe(arch), arch)

    def test_the_signed_program_guards_a_session_under_wine(self):
        exe = self.extract("x64")
        r = subprocess.run([ARGS.wine_run, ARGS.driver, "--gtest_filter=" + GUARD_CYCLE],
                           env={**os.environ, "TALVIX_EXE": exe, "ORVANNE_LANE": "x64"},
                           capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn("program under test: Z:" + exe, r.stdout)
        self.assertIn("[  PASSED  ] 1 test", r.stdout, "the guard-cycle test did not run")


class Machine:
    """A new Windows machine: a fresh Wine prefix on a display of its own,
    made as the lanes make theirs (scripts/wine-env.sh), with the Wine of the
    `build` (i686: the 32-bit half too) reporting a 64-bit Windows in the
    lanes' language."""

    def __init__(self, build, folder):
        self.folder = folder
        os.makedirs(os.path.join(folder, "artifacts"), exist_ok=True)
        script = ('source scripts/wine-env.sh && use_wine "$1" >/dev/null && WINE_VERSION= && '
                  'start_xvfb && make_prefix && '
                  'printf "%s\\n" "$WINEPREFIX" "$DISPLAY" "$XVFB_PID" "$WINE" "$WINESERVER" '
                  '"$WINE_LOCALE"')
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            r = subprocess.run(["bash", "-c", script, "machine", build], cwd=ARGS.root,
                               stdout=out, stderr=err, text=True, timeout=600)
            out.seek(0)
            err.seek(0)
            r.stdout, r.stderr = out.read(), err.read()
        lines = r.stdout.split()
        if len(lines) == 6:
            self.prefix, display, self.xvfb, self.wine, self.wineserver, locale = lines
        else:
            self.prefix = self.xvfb = None
        if r.returncode != 0 or not self.prefix:
            self.close()
            raise RuntimeError("no Wine prefix: " + r.stdout + r.stderr)
        self.env = {**os.environ, "WINEPREFIX": self.prefix, "DISPLAY": display,
                    "WINESERVER": self.wineserver, "WINEDEBUG": "-all",
                    "LANG": locale, "LC_ALL": locale,
                    # Shortcuts stay inside the prefix: no menu entries for the host.
                    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"}
        self.logs = 0

    def close(self):
        """Once; again, it does nothing."""
        if self.prefix:
            subprocess.run([self.wineserver, "-k"], env=self.env, stderr=subprocess.DEVNULL)
            subprocess.run([self.wineserver, "-w"], env=self.env, stderr=subprocess.DEVNULL)
            shutil.rmtree(self.prefix, ignore_errors=True)
        if self.xvfb:
            subprocess.run(["kill", self.xvfb], stderr=subprocess.DEVNULL)
        self.prefix = self.xvfb = None

    def run(self, *args, env=None):
        # Output through files, not pipes: Wine's server and desktop outlive
        # the command and would hold a pipe open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            r = subprocess.run([self.wine, *args], env={**self.env, **(env or {})},
                               stdout=out, stderr=err, timeout=600)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(r.args, r.returncode, out.read(), err.read())

    def msiexec(self, *args):
        """msiexec as an administrator runs it, with a log; its exit code and the log."""
        self.logs += 1
        log = os.path.join(self.folder, f"msiexec-{self.logs}.log")
        r = self.run("msiexec", *args, "/l*v", "Z:" + log)
        data = read(log) if os.path.exists(log) else b""
        text = data.decode("utf-16" if data.startswith(b"\xff\xfe") else "utf-8", "replace")
        return r.returncode, text

    def values(self, key):
        """A registry key's values (name -> data), or None without the key."""
        r = self.run("reg", "query", key)
        if r.returncode != 0:
            return None
        values = {}
        for line in r.stdout.decode("utf-8", "replace").splitlines():
            parts = line.strip().split("    ")
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) > 2 else ""
        return values

    def installed(self):
        """The Add/Remove Programs entries named Orvanne, in either registry view."""
        entries = []
        for view in ("Software", r"Software\Wow6432Node"):
            root = view + r"\Microsoft\Windows\CurrentVersion\Uninstall"
            r = self.run("reg", "query", "HKLM\\" + root)
            for line in r.stdout.decode("utf-8", "replace").splitlines():
                if line.strip().upper().startswith("HKEY_LOCAL_MACHINE"):
                    values = self.values(line.strip())
                    if values and values.get("DisplayName") == "Orvanne":
                        entries.append(values)
        return entries

    def file(self, windows_path):
        return os.path.join(self.prefix, "drive_c", windows_path[3:].replace("\\", "/"))

    def restart(self):
        """Every program of the machine ended, as by a restart."""
        subprocess.run([self.wineserver, "-k"], env=self.env, stderr=subprocess.DEVNULL, timeout=120)
        subprocess.run([self.wineserver, "-w"], env=self.env, stderr=subprocess.DEVNULL, timeout=120)

    def files(self):
        """The files and folders of the machine that name the program."""
        found = []
        for top, dirs, names in os.walk(os.path.join(self.prefix, "drive_c")):
            for name in dirs + names:
                if "orvanne" in name.lower() or "talvix" in name.lower():
                    found.append(os.path.join(top, name))
        return found

    def traces(self):
        """Every file and registry line of the machine that names the program,
        once the machine is shut down and its registry saved."""
        self.restart()
        found = self.files()
        for hive in ("system.reg", "user.reg", "userdef.reg"):
            with open(os.path.join(self.prefix, hive), encoding="utf-8", errors="replace") as f:
                found += [f"{hive}: {line.strip()}" for line in f
                          if "orvanne" in line.lower() or "talvix" in line.lower()]
        return found

    def guards_a_session(self, exe, test=GUARD_CYCLE):
        """A test of the driver (the guard cycle), with the program at `exe`."""
        r = self.run(ARGS.driver, "--gtest_filter=" + test,
                     env={"TALVIX_EXE": exe, "ORVANNE_LANE_DIR": self.folder, "ORVANNE_LANE": "x64"})
        out = r.stdout.decode("utf-8", "replace")
        return r.returncode == 0 and "[  PASSED  ] 1 test" in out, out


RUN = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Run"
RUN_32 = r"HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Run"
PROGRAM = r"C:\Program Files\Orvanne\Talvix.exe"
PROGRAM_32 = r"C:\Program Files (x86)\Orvanne\Talvix.exe"
CHOICE = r"HKLM\Software\Orvanne"
CHOICE_32 = r"HKLM\Software\Wow6432Node\Orvanne"
EVENT_SOURCE = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Orvanne"


class Installer(unittest.TestCase):
    """The installers as an administrator deploys them: silently, on new machines."""

    @classmethod
    def setUpClass(cls):
        cls.result = release("installer")
        r, dist, _ = cls.result
        cls.dist = dist
        # An earlier release to upgrade from: the same build, a lower version.
        cls.older = work("installer", "older", "Orvanne-1.0.20100101-x64.msi")
        subprocess.run([sys.executable, os.path.join(ARGS.root, "scripts", "pack_msi.py"),
                        cls.older, "--exe", ARGS.exe, "--arch", "x64", "--version", "1.0.20100101",
                        "--time", "1262304000", "--manufacturer", "Orvanne",
                        "--site", "http://orvanne.test/"], check=True)

    def setUp(self):
        self.assertEqual(self.result[0].returncode, 0, self.result[0].stderr)

    def machine(self, build):
        m = Machine(build, work("installer", self.id().split(".")[-1], ""))
        self.addCleanup(m.close)
        return m

    def msi(self, arch):
        return "Z:" + os.path.join(self.dist, msi_name(arch))

    def assertRemovedCompletely(self, m, package):
        code, log = m.msiexec("/x", package, "/qn")
        self.assertEqual(code, 0, log[-3000:])
        self.assertEqual(m.installed(), [])
        self.assertEqual(m.traces(), [], "removal left these behind")

    def test_silent_install_then_the_program_runs_from_its_place_and_removal_leaves_nothing(self):
        m = self.machine("x86_64")
        code, log = m.msiexec("/i", self.msi("x64"), "/qn")
        self.assertEqual(code, 0, log[-3000:])
        exe = m.file(PROGRAM)
        self.assertEqual(read(exe), build_exe("x64"))
        self.assertEqual(read(os.path.join(os.path.dirname(exe), "LICENSE.txt")), license_text())
        [entry] = m.installed()
        self.assertEqual((entry["DisplayVersion"], entry["Publisher"], entry["URLInfoAbout"],
                          entry["NoModify"]), (PACKAGE_VERSION, "Orvanne", "http://orvanne.test/", "0x1"))
        [shortcut] = [f for f in m.files() if f.endswith(".lnk")]
        self.assertEqual(os.path.basename(shortcut), "Orvanne.lnk")
        self.assertIn(PROGRAM.encode(), read(shortcut), "the shortcut does not start the program")
        # Not asked for: no start at logon.
        self.assertNotIn("Orvanne", m.values(RUN) or {})
        self.assertIsNone(m.values(CHOICE))
        # The program's records are read with the texts in the program.
        self.assertEqual(m.values(EVENT_SOURCE), {"EventMessageFile": PROGRAM, "TypesSupported": "0x7"})

        passed, out = m.guards_a_session(exe)
        self.assertTrue(passed, out)
        self.assertIn("program under test: Z:" + exe, out)
        self.assertRemovedCompletely(m, self.msi("x64"))

    def test_fleet_install_armed_at_logon_kept_by_an_upgrade_and_no_downgrade(self):
        m = self.machine("x86_64")
        code, log = m.msiexec("/i", "Z:" + self.older, "/qn", "AUTOSTART=1", "FORBID=1")
        self.assertEqual(code, 0, log[-3000:])
        armed = f'"{PROGRAM}" /tray /forbid'
        self.assertEqual(m.values(RUN).get("Orvanne"), armed)
        self.assertEqual([e["DisplayVersion"] for e in m.installed()], ["1.0.3653"])

        # The new release over it, with no properties: one product, still armed.
        code, log = m.msiexec("/i", self.msi("x64"), "/qn")
        self.assertEqual(code, 0, log[-3000:])
        self.assertEqual([e["DisplayVersion"] for e in m.installed()], [PACKAGE_VERSION])
        self.assertEqual(m.values(RUN).get("Orvanne"), armed)
        self.assertEqual(read(m.file(PROGRAM)), build_exe("x64"))
        passed, out = m.guards_a_session(m.file(PROGRAM), AT_LOGON)
        self.assertTrue(passed, out)

        # The older one again: refused (Wine's log names the newer product,
        # not the message the package holds for it).
        code, log = m.msiexec("/i", "Z:" + self.older, "/qn")
        self.assertNotEqual(code, 0)
        self.assertIn("WIX_DOWNGRADE_DETECTED = " + msi_properties(self.msi("x64")[2:])["ProductCode"], log)
        self.assertEqual([e["DisplayVersion"] for e in m.installed()], [PACKAGE_VERSION])
        self.assertEqual(m.values(RUN).get("Orvanne"), armed)
        self.assertRemovedCompletely(m, self.msi("x64"))

    def test_32bit_package_then_the_64bit_one_replaces_it(self):
        m = self.machine("i686")
        code, log = m.msiexec("/i", self.msi("x86"), "/qn", "AUTOSTART=1")
        self.assertEqual(code, 0, log[-3000:])
        exe = m.file(PROGRAM_32)
        self.assertEqual(read(exe), build_exe("x86"))
        self.assertEqual(m.values(RUN_32).get("Orvanne"), f'"{PROGRAM_32}" /tray')
        self.assertNotIn("Orvanne", m.values(RUN) or {})
        self.assertEqual(m.values(CHOICE_32), {"AutoStart": "1", "Forbid": "0"})
        self.assertEqual(m.values(EVENT_SOURCE), {"EventMessageFile": PROGRAM_32, "TypesSupported": "0x7"})
        self.assertEqual(len(m.installed()), 1)
        passed, out = m.guards_a_session(exe)
        self.assertTrue(passed, out)
        # A restart before the next install: under Wine the emulated 32-bit
        # program's file stays in use for a while after it ends, and the
        # installer would leave it for replacement at the next restart.
        m.restart()

        # The 64-bit package on the same machine takes its place, logon entry and all.
        code, log = m.msiexec("/i", self.msi("x64"), "/qn")
        self.assertEqual(code, 0, log[-3000:])
        self.assertFalse(os.path.exists(exe))
        self.assertEqual(read(m.file(PROGRAM)), build_exe("x64"))
        self.assertEqual(m.values(RUN).get("Orvanne"), f'"{PROGRAM}" /tray')
        self.assertNotIn("Orvanne", m.values(RUN_32) or {})
        self.assertIsNone(m.values(CHOICE_32))
        self.assertEqual(m.values(EVENT_SOURCE), {"EventMessageFile": PROGRAM, "TypesSupported": "0x7"})
        self.assertEqual(len(m.installed()), 1)
        self.assertRemovedCompletely(m, self.msi("x64"))


    def test_the_logon_choice_goes_as_documented_in_every_direction(self):
        """Package after package on a new machine: the logon entry and the
        remembered choice end up in the view of the package installed last,
        with the switches the choice gives, or nowhere once AUTOSTART=0."""
        armed = ("AUTOSTART=1", "FORBID=1")
        cases = [
            # name, machine, [(package, properties)...], expected (arch, switches) or None
            ("x64 armed, then x86", "i686", [("x64", armed), ("x86", ())], ("x86", "/tray /forbid")),
            ("x86 armed, then x64", "i686", [("x86", armed), ("x64", ())], ("x64", "/tray /forbid")),
            ("upgrade dropping forbid", "x86_64", [("older", armed), ("x64", ("FORBID=0",))],
             ("x64", "/tray")),
            ("upgrade dropping the entry", "x86_64", [("older", armed), ("x64", ("AUTOSTART=0",))],
             None),
            ("x86 upgrade dropping the entry", "i686", [("x64", armed), ("x86", ("AUTOSTART=0",))],
             None),
        ]
        places = {"x64": (RUN, CHOICE, PROGRAM), "x86": (RUN_32, CHOICE_32, PROGRAM_32)}
        for name, build, steps, expected in cases:
            with self.subTest(name):
                m = Machine(build, work("installer", name.replace(" ", "-"), ""))
                self.addCleanup(m.close)
                for package, properties in steps:
                    path = "Z:" + self.older if package == "older" else self.msi(package)
                    code, log = m.msiexec("/i", path, "/qn", *properties)
                    self.assertEqual(code, 0, log[-3000:])
                self.assertEqual(len(m.installed()), 1)
                for arch, (run, choice, program) in places.items():
                    if expected and expected[0] == arch:
                        self.assertEqual((m.values(run) or {}).get("Orvanne"),
                                         f'"{program}" {expected[1]}')
                        forbid = "1" if "/forbid" in expected[1] else "0"
                        self.assertEqual(m.values(choice), {"AutoStart": "1", "Forbid": forbid})
                    else:
                        self.assertNotIn("Orvanne", m.values(run) or {}, arch)
                        self.assertIsNone(m.values(choice), arch)
                m.close()


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Refused(unittest.TestCase):
    """Bad signing material or settings: a clear error, and dist/ unchanged."""

    def test_cases(self):
        p = make_pki()
        sign = ["--cert", p["signer.pem"], "--key", p["signer.key"]]
        password = ["--password-file", p["password.txt"]]
        missing = work("pki", "missing")
        cases = [
            ("missing certificate", ["--cert", missing, "--key", p["signer.key"], *password],
             f"certificate {missing}: no such file"),
            ("missing key", ["--cert", p["signer.pem"], "--key", missing, *password],
             f"key {missing}: no such file"),
            ("missing password file", [*sign, "--password-file", missing],
             f"password file {missing}: no such file"),
            ("certificate without a key", ["--cert", p["signer.pem"]], "without its key"),
            ("not a certificate", ["--cert", p["garbage.pem"], "--key", p["signer.key"], *password],
             "not a certificate"),
            ("expired certificate", ["--cert", p["expired.pem"], "--key", p["signer.key"], *password],
             "expired"),
            ("certificate for web servers", ["--cert", p["server.pem"], "--key", p["signer.key"],
                                             *password], "not meant for code signing"),
            ("key of another certificate", ["--cert", p["signer.pem"], "--key", p["other.key"]],
             "does not belong to the certificate"),
            ("wrong password", [*sign, "--password-file", p["wrong-password.txt"]], "wrong password"),
            ("no password", sign, "encrypted, and no password given"),
            ("bad build setting", ["-DMakerSiteHost=not a host"], "is not a host name"),
            ("bad download location", ["-DDownloadUrl=ftp://files.example/"],
             "is not an http(s) address"),
            ("time-stamp server down",
             [*sign, *password, "--timestamp", f"http://127.0.0.1:{closed_port()}/"],
             "signing the i686 executable failed"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                case = "refused-" + name.replace(" ", "-")
                dist = work(case, "dist", "")
                previous = {"Orvanne-0.9-x86.zip": b"an earlier release", "SHA256SUMS": b"its sums"}
                for file, data in previous.items():
                    with open(os.path.join(dist, file), "wb") as f:
                        f.write(data)
                r, dist, tmp = release(case, *args)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(message, r.stderr)
                self.assertRegex(r.stderr.strip().splitlines()[-1], "^release: ",
                                 "the last word is not the release command's own")
                after = {f: read(os.path.join(dist, f)) for f in os.listdir(dist)}
                self.assertEqual(after, previous, "dist/ was changed")
                self.assertEqual(os.listdir(tmp), [], "the release left its work folder behind")


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    for name in ("--root", "--work", "--exe", "--exe-i686"):
        ap.add_argument(name, required=True)
    ap.add_argument("--driver")
    ap.add_argument("--wine-run")
    ARGS, rest = ap.parse_known_args()
    ARGS.work = os.path.abspath(ARGS.work)
    shutil.rmtree(ARGS.work, ignore_errors=True)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
