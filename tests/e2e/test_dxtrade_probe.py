"""probe-history against the simulated DXtrade server."""

import re
import unittest
from concurrent.futures import ThreadPoolExecutor

from dxtrade_fake import CSRF_TOKEN, header, run_cli

LISTEN = 10  # how long probe-history listens after the request, in seconds
# What the stream may still bring after the request: the answer to the route write.
OTHER_EVENTS = r"(?:\[ws\] other event: Discriminant\(\d+\)\n)*"


class ProbeHistory(unittest.TestCase):
    def test_history_request_and_the_orders_that_come_back(self):
        run = run_cli(["probe-history"], timeout=120)
        self.assertEqual(run.status, 0, run.stderr)
        history = run.requests("/api/orders/historyToOrders")
        self.assertEqual(len(history), 1)
        self.assertRegex(history[0]["query"], r"^from=\d+&to=\d+$")
        self.assertEqual(history[0]["method"], "POST")
        self.assertEqual(history[0]["body"], "")
        self.assertEqual(header(history[0], "X-CSRF-Token"), CSRF_TOKEN)
        self.assertEqual(header(history[0], "X-Atmosphere-tracking-id"), "3f2c9a4e-1b7d-4c8e-9f60-2a5b7c9d0e1f")
        self.assertEqual(header(history[0], "Content-Length"), "0")
        self.assertIn("POST /api/orders/historyToOrders from=", run.stderr)
        self.assertIn("H-1", run.stdout)
        run.assert_no_secret_in_output(self)


class ProbeHistoryFaults(unittest.TestCase):
    """A failed request, a broken stream and orders that cannot be read are never
    "no orders": each ends the run with status 1 and says why."""

    @classmethod
    def setUpClass(cls):
        scenarios = ("history-500", "history-drop", "history-reset", "history-bad-frame", "history-unreadable")
        with ThreadPoolExecutor(len(scenarios)) as pool:
            cls.runs = dict(zip(scenarios, pool.map(lambda s: run_cli(["probe-history"], scenario=s), scenarios)))

    def test_failed_request_ends_the_run_at_once(self):
        for scenario, reason in (("history-500", r"HTTP 500 from http://[^ ]+/api/orders/historyToOrders\?from=\d+&to=\d+: "
                                                 r"history unavailable"),
                                 ("history-drop", r"http://[^ ]+/api/orders/historyToOrders\?from=\d+&to=\d+: .+")):
            with self.subTest(scenario=scenario):
                run = self.runs[scenario]
                self.assertEqual(run.status, 1, run.stderr)
                self.assertRegex(run.stderr, r"\nPOST failed: HTTP error: %s\n$" % reason)
                self.assertNotIn("listening", run.stderr)
                self.assertEqual(run.stdout, "")
                run.assert_no_secret_in_output(self)

    def test_stream_broken_after_the_request(self):
        for scenario in ("history-reset", "history-bad-frame"):
            with self.subTest(scenario=scenario):
                run = self.runs[scenario]
                self.assertEqual(run.status, 1, run.stderr)
                self.assertRegex(run.stderr, r"POST sent, listening for WS response...\n" + OTHER_EVENTS +
                                 r"\[ws\] disconnected: .+\n$")
                self.assertEqual(run.stdout, "Total orders received: 0\n")
                self.assertLess(run.seconds, self.runs["history-unreadable"].seconds)

    def test_orders_that_cannot_be_read(self):
        run = self.runs["history-unreadable"]
        self.assertEqual(run.status, 1, run.stderr)
        self.assertGreaterEqual(run.seconds, LISTEN)
        self.assertRegex(run.stderr, r"POST sent, listening for WS response...\n" + OTHER_EVENTS +
                         r"\[ws\] an ORDERS message could not be read: number out of range at line 1 column \d+\n$")
        self.assertEqual(run.stdout, "Total orders received: 0\n")


if __name__ == "__main__":
    unittest.main()
