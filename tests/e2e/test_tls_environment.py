"""The program's TLS settings are its own on both systems: OpenSSL's
configuration file and certificate locations named by the environment change
nothing. Each is shown to bite on the host's openssl first, so a pass is not for
want of a working file."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

import harness
from dxtrade_fake import config_text, dx_setup
from harness import WINDOWS, clean_stderr

sys.path.insert(0, harness.FAKES)
import tls_front  # noqa: E402

# Read, it would fail every handshake of a client whose floor is TLS 1.2.
PLANTED_CONFIG = """openssl_conf = openssl_init
[openssl_init]
ssl_conf = ssl_section
[ssl_section]
system_default = system_default_section
[system_default_section]
MaxProtocol = TLSv1.1
"""


def program_path(path):
    """A path as the program names it: the Windows program sees / as drive Z:."""
    return "Z:" + path.replace("/", "\\") if WINDOWS else path


class Outcome:
    """A finished run behind a front: status, stdout, stderr, what the server
    saw, the front (its log) and its port."""

    def __init__(self, done, requests, front):
        self.status = done.returncode
        self.stdout = done.stdout
        self.stderr = clean_stderr(done.stderr).decode()
        self.requests = requests
        self.front = front
        self.port = front.port


def run_behind_front(certificate, cli=harness.CLI, env=None, front_kind=tls_front.RelayFront, **front_options):
    """A run of `cli accounts` against the happy server behind a front of that
    kind presenting `certificate` (certificate, key)."""
    with dx_setup() as (box, server, config):
        front = front_kind(*certificate, server.port, **front_options)
        try:
            config.write_text(config_text("https://127.0.0.1:%d" % front.port, "DEMO-1"))
            full_env = dict(box.env, **(env or {}))
            done = subprocess.run(harness.command(["-c", str(config), "accounts"], full_env, cli), env=full_env,
                                  cwd=box.home, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            return Outcome(done, server.requests(), front)
        finally:
            front.close()


def host_handshake(certificate, env, verify):
    """Whether the host's openssl completes a handshake with a front presenting
    `certificate`, in `env` on top of this one; `verify` refuses an untrusted
    server."""
    upstream = socket.create_server(("127.0.0.1", 0))
    front = tls_front.RelayFront(*certificate, upstream.getsockname()[1])
    try:
        done = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % front.port, "-brief",
                               *(["-verify_return_error"] if verify else [])],
                              env=dict(os.environ, **env), stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        return done.returncode == 0
    finally:
        front.close()
        upstream.close()


class OpenSslEnvironment(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tolvane-tls-env-")
        cls.authority = tls_front.make_authority(cls.folder)
        cls.leaf = tls_front.make_certificate(cls.folder, "leaf", authority=cls.authority, san="IP:127.0.0.1")
        cls.self_signed = tls_front.make_certificate(cls.folder, "self", san="IP:127.0.0.1")
        cls.config = os.path.join(cls.folder, "openssl.cnf")
        with open(cls.config, "w", encoding="ascii") as f:
            f.write(PLANTED_CONFIG)
        cls.certificate_dir = os.path.join(cls.folder, "certs")
        tls_front.add_to_certificate_folder(cls.certificate_dir, cls.authority[0])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def refused_before_any_request(self, run, reason):
        self.assertEqual(run.status, 1, run.stderr)
        self.assertTrue(run.stderr.endswith(
            "Connection failed: HTTP error: https://127.0.0.1:%d: TLS handshake with 127.0.0.1 failed: "
            "certificate refused (%s)\n" % (run.port, reason)), run.stderr)
        self.assertEqual((run.requests, run.front.received), ([], 0))

    def test_a_planted_configuration_changes_no_refusal(self):
        # Read, it would end the handshake on the protocol version before any certificate.
        self.assertTrue(host_handshake(self.self_signed, {}, verify=False))
        self.assertFalse(host_handshake(self.self_signed, {"OPENSSL_CONF": self.config}, verify=False))
        run = run_behind_front(self.self_signed, env={"OPENSSL_CONF": program_path(self.config)})
        self.refused_before_any_request(run, "self-signed certificate")

    def test_certificate_locations_in_the_environment_add_no_root(self):
        for variable, value in (("SSL_CERT_FILE", self.authority[0]), ("SSL_CERT_DIR", self.certificate_dir)):
            with self.subTest(variable):
                self.assertFalse(host_handshake(self.leaf, {}, verify=True))
                self.assertTrue(host_handshake(self.leaf, {variable: value}, verify=True))
                run = run_behind_front(self.leaf, env={variable: program_path(value)})
                self.refused_before_any_request(run, "unable to get local issuer certificate")


if __name__ == "__main__":
    unittest.main()
