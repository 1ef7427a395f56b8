"""positions, orders and accounts against the simulated DXtrade server."""

import unittest

from dxtrade_fake import run_cli


class Reports(unittest.TestCase):
    def check(self, command, *expected):
        run = run_cli([command])
        self.assertEqual(run.status, 0, run.stderr)
        for text in expected:
            self.assertIn(text, run.stdout)
        run.assert_no_secret_in_output(self)

    def test_positions(self):
        self.check("positions", "AAPL", "MSFT")

    def test_orders(self):
        self.check("orders", "AAPL")

    def test_accounts(self):
        self.check("accounts", "DEMO-1", "Paper")


if __name__ == "__main__":
    unittest.main()
