"""Transport behaviour seen by the server: a request is never sent twice, and the
stream handshake follows redirects within bounds and without leaking the session."""

import unittest

from dxtrade_fake import header, run_cli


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


class StreamHandshakeRedirects(unittest.TestCase):
    def handshakes(self, run):
        return [e for e in run.requests() if e["path"].startswith("/client/")]

    def test_redirects_along_a_path_keep_every_header(self):
        for scenario, hops in (("ws-redirect-1", 1), ("ws-redirect-3", 3)):
            with self.subTest(scenario=scenario):
                run = run_cli(["status"], scenario=scenario)
                self.assertEqual(run.status, 0, run.stderr)
                handshakes = self.handshakes(run)
                self.assertEqual([e["path"] for e in handshakes],
                                 ["/client/connector"] + ["/client/redirected/%d" % n for n in range(1, hops + 1)])
                first = handshakes[0]
                for retried in handshakes[1:]:
                    self.assertEqual(retried["query"], first["query"])
                    names = [name for name, _ in retried["headers"]]
                    self.assertEqual(names, [name for name, _ in first["headers"]])
                    for name in ("Host", "Cookie", "Origin"):
                        self.assertEqual(header(retried, name), header(first, name))

    def test_a_fourth_redirect_is_refused(self):
        run = run_cli(["status"], scenario="ws-redirect-4")
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.endswith("Connection failed: WebSocket error: HTTP error: 302 Found\n"),
                        run.stderr)
        self.assertEqual(len(self.handshakes(run)), 4)

    def test_redirect_to_another_port_carries_no_cookie(self):
        run = run_cli(["status"], scenario="ws-redirect-port")
        self.assertEqual(run.status, 0, run.stderr)
        first, moved = self.handshakes(run)
        self.assertIn("DXSESSION=", header(first, "Cookie"))
        self.assertIsNone(header(moved, "Cookie"))
        port = int(header(first, "Host").rsplit(":", 1)[1])
        self.assertNotEqual(header(moved, "Host"), header(first, "Host"))
        self.assertTrue(header(moved, "Host").startswith("127.0.0.1:"))
        self.assertNotEqual(int(header(moved, "Host").rsplit(":", 1)[1]), port)
        self.assertEqual(header(moved, "Origin"), header(first, "Origin"))


if __name__ == "__main__":
    unittest.main()
