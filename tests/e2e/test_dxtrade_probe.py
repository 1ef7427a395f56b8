"""probe-history against the simulated DXtrade server."""

import re
import unittest

from dxtrade_fake import CSRF_TOKEN, header, run_cli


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


if __name__ == "__main__":
    unittest.main()
