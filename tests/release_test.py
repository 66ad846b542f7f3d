#!/usr/bin/env python3
"""The release command as a maintainer runs it: the archives and SHA256SUMS it
writes, the signatures and time stamps it adds with a throw-away CA and a
time-stamp server on the loopback (checked with osslsigncode, then the signed
program guarding a session under Wine), and the refusals that leave dist/ as
it was.

    release_test.py --root SRC --work DIR --exe X64 --exe-i686 X86
                    [--driver DRIVER.EXE --wine-run WINE-RUN.SH] [unittest names...]
"""
import argparse
import http.server
import os
import shutil
import socket
import subprocess
import sys
import threading
import unittest
import zipfile

ARGS = None
VERSION = "1.0.20100830"
ARCHES = {"x86": "exe_i686", "x64": "exe"}  # zip suffix -> the test build to match
PASSWORD = "correct horse"
# The one driver test that is a full guard cycle: Forbid refuses the real
# session end, Allow lets it end.
GUARD_CYCLE = "TalvixTest.ForbidWithoutNoticeRefusesSilentlyAndAllowAgainLetsGo"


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


def exe_in(dist, arch):
    with zipfile.ZipFile(os.path.join(dist, zip_name(arch))) as z:
        return z.read(f"Orvanne-{VERSION}-{arch}/Talvix.exe")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def build_exe(arch):
    return read(getattr(ARGS, ARCHES[arch]))


class ReleaseChecks(unittest.TestCase):
    def assertReleased(self, r, dist):
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(sorted(os.listdir(dist)), [zip_name("x64"), zip_name("x86"), "SHA256SUMS"])
        check = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=dist,
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout.count(": OK"), 2, check.stdout)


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
                self.assertEqual(z.namelist(), [folder + "Talvix.exe", folder + "README.txt"])
                text = z.read(folder + "README.txt")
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
        for name in os.listdir(self.first[1]):
            self.assertEqual(read(os.path.join(self.first[1], name)),
                             read(os.path.join(self.second[1], name)), name)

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
                             "-DContactEmail=me@release-check.net")
        self.assertReleased(r, dist)
        self.assertNotIn("placeholder", r.stderr)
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

    def test_signatures_and_time_stamps_verify_against_their_ca_only(self):
        for arch in ARCHES:
            exe = self.extract(arch)
            v = self.verify(exe, self.pki["ca.pem"])
            self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
            self.assertIn("Signature verification: ok", v.stdout)
            self.assertIn("Timestamp Server Signature verification: ok", v.stdout)
            self.assertNotEqual(self.verify(exe, self.pki["other-ca.pem"]).returncode, 0,
                                f"{arch}: verified against a CA that did not issue the certificate")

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
