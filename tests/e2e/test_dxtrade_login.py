"""Failures before the stream is in use: refused logins, missing credentials,
a refused stream handshake."""

import unittest

from dxtrade_fake import PASSWORD, USERNAME, Run, config_text, dx_setup, run_cli
from harness import LINUX_ONLY, WINDOWS, timed_run


class LoginRefused(unittest.TestCase):
    def test_refusals(self):
        cases = [
            ("login-401", "Connection failed: HTTP error: HTTP 401 from {url}/api/auth/login: "
                          '{{"error": "invalid credentials"}}\n'),
            ("login-string-true", "Connection failed: login failed: Login failed: {{\n  \"loginInfoTO\": {{\n"
                                  "    \"successful\": \"true\",\n    \"userLogin\": \"demo\"\n  }}\n}}\n"),
        ]
        for scenario, expected in cases:
            with self.subTest(scenario=scenario):
                run = run_cli(["status"], scenario=scenario)
                self.assertEqual(run.status, 1)
                self.assertTrue(run.stderr.endswith(expected.format(url=run.url)), run.stderr)
                self.assertEqual(run.requests("/client/connector"), [])
                run.assert_no_secret_in_output(self)

    def test_reply_that_is_not_json(self):
        run = run_cli(["status"], scenario="login-not-json")
        self.assertEqual(run.status, 1)
        self.assertIn("Connection failed: IO error: Failed to read JSON: ", run.stderr)

    def test_missing_credentials_send_nothing(self):
        run = run_cli(["status"], store_credentials=False)
        self.assertEqual(run.status, 1)
        self.assertIn("Connection failed: config error: Failed to load username from keyring: ", run.stderr)
        self.assertEqual(run.requests(), [])

    @unittest.skipIf(WINDOWS, LINUX_ONLY)
    def test_a_stored_secret_that_is_not_utf8_is_refused_before_any_request(self):
        # As another tool may have stored it: sent on, it would not even make JSON.
        bad = b"ab\xed\xa0\x80cd"
        with dx_setup(store_credentials=False) as (box, server, config):
            for user, stored in (("username", (bad, PASSWORD)), ("password", (USERNAME, bad))):
                with self.subTest(user=user):
                    box.store_secret("username", stored[0])
                    box.store_secret("password", stored[1])
                    completed, seconds = timed_run(box, config, ["status"])
                    run = Run(completed, server, seconds)
                    self.assertEqual(run.status, 1)
                    self.assertTrue(run.stderr.endswith(
                        "Connection failed: config error: Failed to load %s from keyring: "
                        "The stored secret is not valid UTF-8\n" % user), run.stderr)
                    self.assertEqual(run.requests(), [])
                    self.assertNotIn(bad, completed.stdout + completed.stderr)
                    run.assert_no_secret_in_output(self)

    def test_credentials_moved_from_the_file_carry_the_login(self):
        with dx_setup(store_credentials=False) as (box, server, config):
            config.write_text(config_text(server.url, "DEMO-1", credentials=True))
            done = box.run(["-c", str(config), "accounts"])
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertNotIn(b"password", config.read_bytes())
            logins = [e for e in server.requests("/api/auth/login")]
            self.assertEqual(len(logins), 1)
            self.assertEqual(box.lookup_secret("username"), "demo")

    def test_stream_handshake_refused_with_403(self):
        run = run_cli(["status"], scenario="ws-403")
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.endswith("Connection failed: WebSocket error: HTTP error: 403 Forbidden\n"),
                        run.stderr)


if __name__ == "__main__":
    unittest.main()
