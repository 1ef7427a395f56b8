"""The live-account guard against the simulated DXtrade server."""

import unittest

from dxtrade_fake import run_cli

TAIL = ". Set allow_live = true to trade on live accounts.\n"


class LiveAccountGuard(unittest.TestCase):
    def test_refused_accounts(self):
        cases = [
            ("live", "DEMO-1", "account DEMO-1 is not a paper account (paperMoney=Some(false))"),
            ("paper-absent", "DEMO-1", "account DEMO-1 is not a paper account (paperMoney=None)"),
            ("no-account", None, "account unknown is not a paper account (paperMoney=None)"),
            ("empty-accounts", None, "account unknown is not a paper account (paperMoney=None)"),
        ]
        for scenario, account, text in cases:
            with self.subTest(scenario=scenario):
                run = run_cli(["status"], scenario=scenario, account=account)
                self.assertEqual(run.status, 1)
                self.assertTrue(run.stderr.endswith("Connection failed: live account guard: " + text + TAIL),
                                run.stderr)
                self.assertEqual(run.stdout, "")
                self.assertEqual(run.ws_messages(), [])
                if account is None:
                    # No account configured and none current: no switch at all.
                    self.assertEqual(run.requests("/api/accounts/switch"), [])
                    self.assertNotIn("[connect] Account switch", run.stderr)

    def test_allow_live_lets_a_live_account_through(self):
        run = run_cli(["status"], scenario="live", allow_live=True)
        self.assertEqual(run.status, 0, run.stderr)

    def test_allow_live_with_an_account_list_but_no_current_account(self):
        # An account list that arrived is an answer, even one without any account.
        for scenario, listed in (("no-account", "  DEMO-1 (DEMO-1) - Paper STOCK, OPTION\n"), ("empty-accounts", "")):
            with self.subTest(scenario=scenario):
                run = run_cli(["accounts"], scenario=scenario, account=None, allow_live=True)
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(run.stdout, "=== Accounts ===\n" + listed)
                self.assertEqual(run.stderr, "Connecting to %s/...\n" % run.url)
                self.assertEqual(run.requests("/api/accounts/switch"), [])


if __name__ == "__main__":
    unittest.main()
