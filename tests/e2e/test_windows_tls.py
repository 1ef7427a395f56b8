"""TLS of the Windows program (OpenSSL, as on Linux) against the simulated
DXtrade server behind TLS fronts: what a server may do within a session is
followed to the report, and what the client refuses it refuses in the
handshake, with OpenSSL's text, before any byte of a request.

A happy run sits out the program's own waits (about 8 s), so the runs go side
by side in setUpClass and the file takes about as long as the longest."""

import concurrent.futures
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import unittest

import harness
from harness import WINDOWS
from test_tls_environment import PLANTED_CONFIG, program_path, run_behind_front

sys.path.insert(0, harness.FAKES)
import tls_front  # noqa: E402

TESTCA_CLI = os.environ.get("TOLVANE_TESTCA_CLI", "")
TESTCA_DIR = os.environ.get("TOLVANE_TESTCA_DIR", "")

# A proxy named by the environment or the system's settings is never used: it
# would refuse the connection. The settings hold for every run of the module.
PROXY = "http://127.0.0.1:1"
PROXY_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"

OLD_VERSIONS = (ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1_1)
OLD_VERSION_TEXT = "tlsv1 alert protocol version (SSL routines)"

# What a server may do within a session: name -> (front, its options, the event
# it logs once it has done it, if any).
SESSIONS = {
    # Python's server sends two session tickets after a TLS 1.3 handshake.
    "tickets": (tls_front.RelayFront, {}, None),
    "key update": (tls_front.EmptyRecordFront, {"placement": "key_update", "version": "1.3"}, "key update"),
    "renegotiation": (tls_front.RenegotiatingFront, {}, "renegotiated"),
    **{"empty records %s %s" % (placement, version):
       (tls_front.EmptyRecordFront, {"placement": placement, "version": version}, None)
       for placement in ("before_each", "once") for version in ("1.2", "1.3")},
}


@unittest.skipUnless(WINDOWS and TESTCA_CLI, "the Windows program's own TLS")
class WindowsTls(unittest.TestCase):
    runs = {}

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tolvane-tls-")
        authority = (os.path.join(TESTCA_DIR, "ca.pem"), os.path.join(TESTCA_DIR, "ca.key"))

        def certificate(name, **options):
            return tls_front.make_certificate(cls.folder, name, **options)

        good = certificate("good", authority=authority, san="IP:127.0.0.1")
        cls.refused = {
            "self-signed": (certificate("self", san="IP:127.0.0.1"), "self-signed certificate"),
            "wrong host": (certificate("wrong", authority=authority, san="DNS:127.0.0.1, IP:127.0.0.2"),
                           "IP address mismatch"),
            # No fallback to the common name.
            "common name only": (certificate("cn", authority=authority), "IP address mismatch"),
            "expired": (certificate("expired", authority=authority, san="IP:127.0.0.1", days=-1),
                        "certificate has expired"),
            # 80 bits: the mingw OpenSSL's own level 1 would take it, our level 2 does not.
            "RSA 1024 leaf": (certificate("weak", authority=authority, san="IP:127.0.0.1", key_type=("rsa:1024",)),
                              "EE certificate key too weak"),
            # Run with tolvane-cli.exe, which has no test authority among its roots.
            "unknown root": (good, "unable to get local issuer certificate"),
        }
        config = os.path.join(cls.folder, "openssl.cnf")
        with open(config, "w", encoding="ascii") as f:
            f.write(PLANTED_CONFIG)

        for name, kind, value in (("ProxyEnable", "REG_DWORD", "1"), ("ProxyServer", "REG_SZ", "127.0.0.1:1")):
            subprocess.run([*harness.LAUNCHER[:1], "reg", "add", PROXY_SETTINGS, "/v", name, "/t", kind, "/d", value,
                            "/f"], check=True, capture_output=True, timeout=60)
        proxies = {"HTTPS_PROXY": PROXY, "https_proxy": PROXY, "HTTP_PROXY": PROXY, "ALL_PROXY": PROXY}

        jobs = {name: dict(certificate=good, front_kind=kind, **options)
                for name, (kind, options, _) in SESSIONS.items()}
        jobs["tickets"]["env"] = proxies
        jobs["planted configuration"] = dict(certificate=good, env={"OPENSSL_CONF": program_path(config)})
        for version in OLD_VERSIONS:
            jobs[version.name] = dict(certificate=good, version=version)
        for name, (files, _) in cls.refused.items():
            jobs[name] = dict(certificate=files, cli=harness.CLI if name == "unknown root" else TESTCA_CLI)
        for job in jobs.values():
            job.setdefault("cli", TESTCA_CLI)
        with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
            futures = {name: pool.submit(run_behind_front, **job) for name, job in jobs.items()}
            cls.runs = {name: future.result() for name, future in futures.items()}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def finished(self, name):
        run = self.runs[name]
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn(b"=== Accounts ===", run.stdout)
        self.assertIn("/api/auth/login", [e["path"] for e in run.requests])
        self.assertEqual(run.front.logged("failed"), [])
        return run

    def refused_before_any_request(self, name, reason):
        run = self.runs[name]
        self.assertEqual(run.status, 1, run.stderr)
        self.assertTrue(run.stderr.endswith(
            "Connection failed: HTTP error: https://127.0.0.1:%d: TLS handshake with 127.0.0.1 failed: %s\n"
            % (run.port, reason)), run.stderr)
        self.assertEqual(run.requests, [])
        self.assertEqual(run.front.received, 0)
        self.assertEqual(run.front.logged("handshake"), [])

    def test_what_a_server_may_do_within_a_session_is_followed_to_the_report(self):
        for name, (_, options, event) in SESSIONS.items():
            with self.subTest(name):
                run = self.finished(name)
                handshakes = run.front.logged("handshake")
                # The HTTP agent's connection and the stream's at least.
                self.assertGreaterEqual(len(handshakes), 2, run.front.events)
                if event:
                    # In each connection's first reply.
                    self.assertEqual(len(run.front.logged(event)), len(handshakes), run.front.events)
                if "version" in options:
                    self.assertEqual({e["version"] for e in handshakes}, {"TLSv" + options["version"]})
        tickets = self.runs["tickets"].front
        self.assertEqual({e["version"] for e in tickets.logged("handshake")}, {"TLSv1.3"})
        self.assertGreater(tickets.context.num_tickets, 0)
        self.assertGreater(tickets.received, 0)

    def test_a_server_below_tls_1_2_is_refused_before_any_request(self):
        for version in OLD_VERSIONS:
            with self.subTest(version.name):
                self.refused_before_any_request(version.name, OLD_VERSION_TEXT)

    def test_refused_certificates_see_no_request(self):
        for name, (_, reason) in self.refused.items():
            with self.subTest(name):
                self.refused_before_any_request(name, "certificate refused (%s)" % reason)

    def test_no_openssl_configuration_is_read(self):
        # That the file would bite is shown with the host's openssl in
        # test_tls_environment; the mingw OpenSSL reads it alike.
        self.finished("planted configuration")


if __name__ == "__main__":
    unittest.main()
