"""TLS of the Windows program against the simulated DXtrade server behind a TLS
front: only the built-in roots are trusted, the host is checked without a
common-name fallback, and a refused server sees no request at all."""

import os
import ssl
import subprocess
import sys
import tempfile
import unittest

import harness
from dxtrade_fake import config_text, dx_setup
from harness import WINDOWS, clean_stderr

sys.path.insert(0, harness.FAKES)
import tls_front  # noqa: E402

TESTCA_CLI = os.environ.get("TOLVANE_TESTCA_CLI", "")
TESTCA_DIR = os.environ.get("TOLVANE_TESTCA_DIR", "")


def make_certificate(folder, name, san=None, self_signed=False, days=30):
    """A P-256 server certificate for CN=127.0.0.1 signed by the test authority
    (or by itself): (certificate, key) paths."""
    cert, key = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key")
    ext = os.path.join(folder, name + ".cnf")
    with open(ext, "w", encoding="utf-8") as f:
        f.write("basicConstraints = critical, CA:false\nextendedKeyUsage = serverAuth\n")
        if san:
            f.write("subjectAltName = %s\n" % san)
    request = os.path.join(folder, name + ".csr")
    subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", request], check=True, capture_output=True)
    signer = (["-signkey", key] if self_signed else
              ["-CA", os.path.join(TESTCA_DIR, "ca.pem"), "-CAkey", os.path.join(TESTCA_DIR, "ca.key")])
    subprocess.run(["openssl", "x509", "-req", "-in", request, *signer, "-days", str(days), "-extfile", ext,
                    "-out", cert], check=True, capture_output=True)
    return cert, key


@unittest.skipUnless(WINDOWS and TESTCA_CLI, "the Windows program's own TLS")
class WindowsTls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tolvane-tls-")
        cls.certs = {
            "good": make_certificate(cls.folder, "good", san="IP:127.0.0.1"),
            "self-signed": make_certificate(cls.folder, "self", san="IP:127.0.0.1", self_signed=True),
            "wrong-host": make_certificate(cls.folder, "wrong", san="DNS:127.0.0.1, IP:127.0.0.2"),
            "common-name-only": make_certificate(cls.folder, "cn", san=None),
            "expired": make_certificate(cls.folder, "expired", san="IP:127.0.0.1", days=-1),
        }

    def run_through(self, cert_name, cli, env=None, front_kind=tls_front.RelayFront, **front_options):
        """A run of `cli` against the happy server behind a TLS front with that
        certificate: (finished process, server requests, bytes the front got)."""
        with dx_setup() as (box, server, config):
            front = front_kind(*self.certs[cert_name], server.port, **front_options)
            try:
                config.write_text(config_text("https://127.0.0.1:%d" % front.port, "DEMO-1"))
                full_env = dict(box.env, **(env or {}))
                done = subprocess.run(harness.command(["-c", str(config), "accounts"], full_env, cli), env=full_env,
                                      cwd=box.home, capture_output=True, timeout=90)
                return done, server.requests(), getattr(front, "received", None), front.port
            finally:
                front.close()

    def test_refused_certificates_see_no_request(self):
        cases = [
            ("self-signed", TESTCA_CLI, "self-signed certificate"),
            ("wrong-host", TESTCA_CLI, "IP address mismatch"),
            ("common-name-only", TESTCA_CLI, "IP address mismatch"),
            ("expired", TESTCA_CLI, "certificate has expired"),
            # The test authority is no root of the program itself.
            ("good", harness.CLI, "unable to get local issuer certificate"),
        ]
        for cert_name, cli, reason in cases:
            with self.subTest(cert=cert_name, cli=os.path.basename(cli)):
                done, requests, received, port = self.run_through(cert_name, cli)
                self.assertEqual(done.returncode, 1, done.stderr)
                err = clean_stderr(done.stderr).decode()
                self.assertTrue(err.endswith(
                    "Connection failed: HTTP error: https://127.0.0.1:%d: TLS handshake with 127.0.0.1 failed: "
                    "certificate refused (%s)\n" % (port, reason)), err)
                self.assertEqual((requests, received), ([], 0))

    def test_a_certificate_of_the_test_authority_is_accepted_by_the_test_build(self):
        # A proxy named by the environment or the system's settings is never
        # used: it would refuse the connection.
        proxy = "http://127.0.0.1:1"
        settings = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
        for name, kind, value in (("ProxyEnable", "REG_DWORD", "1"), ("ProxyServer", "REG_SZ", "127.0.0.1:1")):
            subprocess.run([*harness.LAUNCHER[:1], "reg", "add", settings, "/v", name, "/t", kind, "/d", value, "/f"],
                           check=True, capture_output=True, timeout=60)
        done, requests, received, _ = self.run_through(
            "good", TESTCA_CLI, env={"HTTPS_PROXY": proxy, "https_proxy": proxy, "HTTP_PROXY": proxy,
                                     "ALL_PROXY": proxy})
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"=== Accounts ===", done.stdout)
        self.assertIn("/api/auth/login", [e["path"] for e in requests])
        self.assertGreater(received, 0)

    def test_a_server_below_tls_1_2_is_refused_before_any_request(self):
        for version in (ssl.TLSVersion.TLSv1_1, ssl.TLSVersion.TLSv1):
            with self.subTest(version=version.name):
                done, requests, received, port = self.run_through("good", TESTCA_CLI, version=version)
                self.assertEqual(done.returncode, 1, done.stderr)
                err = clean_stderr(done.stderr).decode()
                self.assertRegex(err, r"Connection failed: HTTP error: https://127\.0\.0\.1:%d: TLS handshake with "
                                      r"127\.0\.0\.1 failed: \S.*\(os error -?\d+\)\n$" % port)
                self.assertEqual((requests, received), ([], 0))

    def test_records_without_data_are_read_through(self):
        # TLS 1.2: wine's SChannel offers no TLS 1.3. A renegotiation the server
        # asks for cannot be shown under wine either: its SChannel starts no
        # handshake before more input arrives, which such a server never sends.
        for placement in ("before_each", "once"):
            with self.subTest(placement):
                done, requests, _, _ = self.run_through("good", TESTCA_CLI, front_kind=tls_front.EmptyRecordFront,
                                                        placement=placement, version="1.2")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(b"=== Accounts ===", done.stdout)
                self.assertIn("/api/auth/login", [e["path"] for e in requests])

if __name__ == "__main__":
    unittest.main()
