"""status, positions, orders and accounts against the simulated TWS gateway."""

import unittest

from ibkr_fake import run_cli

STATUS = """=== Account Status ===
Account:  DU1234567 (DU1234567)
Type:     Paper
Currency: USD

--- Metrics ---
Equity:             101234.56
Cash Balance:        70000.00
Available Funds:     92147.40
Open P&L:              263.70
Initial Margin:       9375.00

Positions: 3
Orders:    3
"""

POSITIONS = """Symbol          Qty         Cost   Cost Basis
----------------------------------------------
AAPL          100.0     18250.00       182.50
MSFT          -20.0      8402.00       420.10
SPY            12.5      6752.50       540.20
"""

ORDERS = """Symbol       Side     Type      Qty      Price     Status
----------------------------------------------------------
AAPL          BUY    LIMIT     10.0     150.25    PENDING
MSFT         SELL   MARKET      5.0       0.00    WORKING
NVDA         SELL     STOP     25.0       0.00    PENDING
"""

ACCOUNTS = """=== Accounts ===
  DU1234567 (DU1234567) - Paper  *
  DU7654321 (DU7654321) - Paper 
"""


class Reports(unittest.TestCase):
    def check(self, command, expected, **kwargs):
        run = run_cli([command], **kwargs)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, expected)
        self.assertEqual(run.stderr, run.connect_lines())
        return run

    def test_status(self):
        run = self.check("status", STATUS)
        # Snapshot reads in order, then the two subscriptions.
        names = [n for n in run.request_names() if n in ("positions", "open_orders", "summary", "pnl")]
        self.assertEqual(names, ["positions", "open_orders", "summary", "pnl"])
        self.assertIn("cancel_positions", run.request_names())
        self.assertIn("cancel_summary", run.request_names())

    def test_positions(self):
        self.check("positions", POSITIONS)

    def test_orders(self):
        self.check("orders", ORDERS)

    def test_accounts(self):
        self.check("accounts", ACCOUNTS)

    def test_older_server_version_gives_the_same_reports(self):
        for command, expected in (("status", STATUS), ("orders", ORDERS)):
            run = run_cli([command], scenario="v151")
            self.assertEqual(run.status, 0, run.stderr)
            self.assertEqual(run.stdout, expected)
            self.assertEqual(run.stderr, run.connect_lines(server_version=151))

    def test_gateway_without_data(self):
        run = run_cli(["status"], scenario="no-data")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, "=== Account Status ===\nAccount:  DU1234567 (DU1234567)\nType:     Paper\n"
                                     "Currency: USD\n\nPositions: 0\nOrders:    0\n")


if __name__ == "__main__":
    unittest.main()
