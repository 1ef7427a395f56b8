"""The Interactive Brokers connect against the simulated TWS gateway: account
choice, live-account guard, client id, the snapshot's answers, and every way a
connect fails."""

import concurrent.futures
import unittest

import harness
from harness import SCHEDULING_SLACK
from ibkr_fake import closed_port, run_cli

DASH = "\u2014"
REJECTED_HINT = (" %s TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
                 "Check that TWS is running and API connections are enabled." % DASH)
NOT_RUNNING_HINT = " %s is TWS/Gateway running and accepting API connections?" % DASH
SNAPSHOT_REQUESTS = ("positions", "open_orders", "summary", "pnl")
REPLY_TIMEOUT = 30  # seconds: the longest silence within one answer
NO_ANSWER = "no answer from the gateway within %d s" % REPLY_TIMEOUT


class AccountChoice(unittest.TestCase):
    def test_configured_second_account_is_chosen(self):
        run = run_cli(["accounts"], account="DU7654321")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, "=== Accounts ===\n  DU1234567 (DU1234567) - Paper \n"
                                     "  DU7654321 (DU7654321) - Paper  *\n")
        positions = run_cli(["positions"], account="DU7654321")
        self.assertEqual(positions.stdout, "Symbol          Qty         Cost   Cost Basis\n" + "-" * 46 + "\n"
                                           "NVDA           50.0      5937.50       118.75\n")
        status = run_cli(["status"], account="DU7654321")
        self.assertIn("Account:  DU7654321 (DU7654321)\n", status.stdout)
        self.assertIn("Equity:              50500.00\n", status.stdout)
        # Open orders are not filtered by account.
        self.assertIn("Orders:    3\n", status.stdout)

    def test_unknown_or_differently_cased_id_falls_back_to_the_first(self):
        for account in ("DU0000000", "du7654321"):
            run = run_cli(["accounts"], account=account)
            self.assertEqual(run.status, 0, run.stderr)
            self.assertIn("  DU1234567 (DU1234567) - Paper  *\n", run.stdout)
            self.assertEqual(run.stderr, run.connect_lines())


class Guard(unittest.TestCase):
    def test_live_account_is_refused_before_any_snapshot_request(self):
        run = run_cli(["status"], scenario="live")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stdout, "")
        self.assertEqual(run.stderr, run.connect_lines() +
                         "Connection failed: live account guard: account U1234567 is not a paper account "
                         "(paperMoney=Some(false)). Set allow_live = true to trade on live accounts.\n")
        self.assertEqual([n for n in run.request_names() if n in SNAPSHOT_REQUESTS], [])

    def test_allow_live_connects(self):
        run = run_cli(["accounts"], scenario="live", allow_live=True)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, "=== Accounts ===\n  U1234567 (U1234567) - Live  *\n"
                                     "  DU7654321 (DU7654321) - Paper \n")

    def test_a_paper_account_chosen_among_live_ones_passes(self):
        run = run_cli(["accounts"], scenario="live", account="DU7654321")
        self.assertEqual(run.status, 0, run.stderr)


class ClientId(unittest.TestCase):
    def test_configured_client_id_is_sent_and_printed(self):
        run = run_cli(["status"], client_id=7)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stderr, run.connect_lines(client_id=7))
        self.assertEqual(run.client_ids(), [7])

    def test_default_client_id(self):
        run = run_cli(["status"])
        self.assertEqual(run.client_ids(), [2001])


class Failures(unittest.TestCase):
    def failure(self, run, text):
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stdout, "")
        self.assertTrue(run.stderr.endswith("Connection failed: config error: " + text + "\n"), run.stderr)

    def test_no_listener(self):
        address = "127.0.0.1:%d" % closed_port()
        run = run_cli(["status"], address=address)
        self.assertEqual(run.stderr.splitlines()[1], "[ibkr] connecting to %s with client_id=2001" % address)
        self.assertNotIn("connected successfully", run.stderr)
        self.assertRegex(run.stderr, r"Connection failed: config error: Failed to connect to TWS/Gateway at "
                         + address.replace(".", r"\.") + r" \(client_id=2001\): .*Connection refused.*")
        # The system's own words and code: ECONNREFUSED, or WSAECONNREFUSED on Windows.
        self.assertIn(harness.os_error_text(10061 if harness.WINDOWS else 111), run.stderr)
        self.assertEqual((run.status, run.stdout), (1, ""))
        self.assertTrue(run.stderr.endswith(NOT_RUNNING_HINT + "\n"))

    def test_default_address_is_used_without_gateway_address(self):
        run = run_cli(["status"], address="", timeout=60)
        self.assertEqual(run.stderr.splitlines()[1], "[ibkr] connecting to 127.0.0.1:4002 with client_id=2001")

    def test_empty_account_lists(self):
        for scenario in ("no-accounts", "commas-only"):
            run = run_cli(["status"], scenario=scenario)
            self.failure(run, "No managed accounts returned by TWS")
            self.assertTrue(run.stderr.startswith(run.connect_lines()))

    def test_server_version_126_has_no_pnl(self):
        run = run_cli(["status"], scenario="v126")
        self.assertTrue(run.stderr.startswith(run.connect_lines(server_version=126)))
        self.assertEqual((run.status, run.stdout), (1, ""))
        self.assertIn("Connection failed: config error: Failed to start P&L stream: ", run.stderr)

    def test_gateway_closing_during_the_handshake_gets_the_rejected_hint(self):
        for scenario in ("handshake-close", "client-id-in-use"):
            run = run_cli(["status"], scenario=scenario)
            self.assertEqual(run.status, 1)
            self.assertIn("Connection failed: config error: Failed to connect to TWS/Gateway at %s "
                          "(client_id=2001): " % run.address, run.stderr)
            self.assertIn("fill whole buffer", run.stderr)
            self.assertTrue(run.stderr.endswith(REJECTED_HINT + "\n"), run.stderr)

    def test_connection_lost_during_positions(self):
        # Two rows arrived: a part of the account is no report of it.
        run = run_cli(["status"], scenario="reset-positions")
        self.assertEqual((run.status, run.stdout), (1, ""))
        self.assertNotIn("[ibkr] failed to fetch", run.stderr)
        self.assertIn("Connection failed: config error: Failed to fetch positions: connection to the gateway lost: ",
                      run.stderr)


class SnapshotAnswers(unittest.TestCase):
    """Each snapshot request answered by an error, or never ended, fails the run
    without a report; what has nothing in it is still an answer. The runs that
    sit out the 30 s reply time-out go side by side."""

    runs = {}
    # Positions and open orders carry no request id, so their error answer
    # names no request: the wait goes on to the reply time-out, and then the
    # gateway's word is the reason. The last field: whether the run waits.
    CASES = {
        "positions error": ({"errors": {"positions": [321, "Error validating request"]}},
                            "positions: error 321: Error validating request", True),
        "open orders error": ({"errors": {"open_orders": [321, "Error validating request"]}},
                              "open orders: error 321: Error validating request", True),
        "summary error": ({"errors": {"summary": [321, "Error validating request.-'bW' : cause - "
                                                       "Invalid account summary group"]}},
                          "account summary: error 321: Error validating request.-'bW' : cause - "
                          "Invalid account summary group", False),
        "positions never ended": ({"withhold_end": ["positions"]}, "positions: " + NO_ANSWER, True),
        "open orders never ended": ({"withhold_end": ["open_orders"]}, "open orders: " + NO_ANSWER, True),
        "summary never ended": ({"withhold_end": ["summary"]}, "account summary: " + NO_ANSWER, True),
    }
    # Nothing in them: a flat position, one of the other account, no open
    # orders, and no number among the summary rows of the account.
    EMPTY = {
        "positions": [{"account": "DU1234567", "conId": 1, "symbol": "TSLA", "position": "0", "avgCost": "0"},
                      {"account": "DU7654321", "conId": 2, "symbol": "NVDA", "position": "5", "avgCost": "1"}],
        "open_orders": [],
        "summary": [["DU1234567", "AccountType", "INDIVIDUAL", ""], ["DU7654321", "NetLiquidation", "5", "USD"]],
    }
    EMPTY_REPORTS = {
        "status": "=== Account Status ===\nAccount:  DU1234567 (DU1234567)\nType:     Paper\nCurrency: USD\n\n"
                  "Positions: 0\nOrders:    0\n",
        "positions": "No open positions.\n",
        "orders": "No pending orders.\n",
    }

    @classmethod
    def setUpClass(cls):
        jobs = {name: (lambda script=script: run_cli(["positions"], script=script))
                for name, (script, _, _) in cls.CASES.items()}
        jobs.update({command: (lambda command=command: run_cli([command], script=cls.EMPTY))
                     for command in cls.EMPTY_REPORTS})
        with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
            futures = {name: pool.submit(job) for name, job in jobs.items()}
            cls.runs = {name: future.result() for name, future in futures.items()}

    def test_failed_requests_end_the_run_without_a_report(self):
        for name, (_, reason, waits) in self.CASES.items():
            with self.subTest(name):
                run = self.runs[name]
                self.assertEqual((run.status, run.stdout), (1, ""), run.stderr)
                # Reported once, and nothing of the account printed as if it were all.
                self.assertEqual(run.stderr, run.connect_lines() +
                                 "Connection failed: config error: Failed to fetch " + reason + "\n")
                if waits:
                    self.assertGreaterEqual(run.seconds, REPLY_TIMEOUT - 1)
                    self.assertLess(run.seconds, REPLY_TIMEOUT + SCHEDULING_SLACK)
                self.assertNotIn("pnl", run.request_names())

    def test_answers_with_nothing_in_them_are_reports(self):
        for command, report in self.EMPTY_REPORTS.items():
            with self.subTest(command):
                run = self.runs[command]
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(run.stdout, report)
                self.assertEqual(run.stderr, run.connect_lines())


if __name__ == "__main__":
    unittest.main()
