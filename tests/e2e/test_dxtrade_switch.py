"""Account switch against the simulated DXtrade server: with a reopened
stream, and refused by the server."""

import unittest

from dxtrade_fake import run_cli


class AccountSwitch(unittest.TestCase):
    def test_other_account_reopens_the_stream(self):
        run = run_cli(["status"], scenario="switch", account="DEMO-2")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn('[connect] Account switch: target=DEMO-2, current=Some("DEMO-1"), needs_new_ws=true\n',
                      run.stderr)
        self.assertIn("[connect] Saved 2 destinations and 0 locates before new WS\n", run.stderr)
        self.assertIn("[connect] New WS handshake: 2 destinations, 0 requests\n", run.stderr)
        self.assertEqual(run.paths(), [("GET", "/"), ("POST", "/api/auth/login"), ("GET", "/client/connector"),
                                       ("POST", "/api/accounts/switch"), ("GET", "/client/connector")])
        first_stream, second_stream = run.requests("/client/connector")
        # The second stream carries the cookie the switch reply set.
        self.assertNotIn("DXACCOUNT=", dict(first_stream["headers"]).get("Cookie", ""))
        self.assertIn("DXACCOUNT=", dict(second_stream["headers"]).get("Cookie", ""))
        self.assertIn('"DEFAULT_ORDER_ROUTE_DEMO-2 STOCK":"NSDQ"', "".join(run.ws_messages()))
        run.assert_no_secret_in_output(self)

    def test_refused_switch_is_reported_and_the_run_goes_on(self):
        run = run_cli(["status"], scenario="switch-403")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn("[auth] switch_account got 403 for account DEMO-1: account switch refused\n", run.stderr)

    def test_no_account_configured_takes_the_current_one(self):
        run = run_cli(["accounts"], account=None)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn('[connect] Account switch: target=DEMO-1, current=Some("DEMO-1"), needs_new_ws=false\n',
                      run.stderr)
        self.assertEqual(run.requests("/api/accounts/switch")[0]["query"], "accountId=DEMO-1")


if __name__ == "__main__":
    unittest.main()
