"""Transport behaviour seen by the server: a request is never sent twice."""

import unittest

from dxtrade_fake import run_cli


class NoRequestSentTwice(unittest.TestCase):
    def test_dropped_login_post_arrives_once_and_ends_the_run(self):
        # The login goes out on the start page's kept-alive connection; the server
        # reads it and drops the connection without an answer.
        run = run_cli(["status"], scenario="drop-login")
        self.assertEqual(len(run.requests("/api/auth/login")), 1, run.paths())
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.endswith(
            "Connection failed: HTTP error: %s/api/auth/login: Empty reply from server\n" % run.url), run.stderr)
        self.assertEqual(run.requests("/client/connector"), [])
        run.assert_no_secret_in_output(self)


if __name__ == "__main__":
    unittest.main()
