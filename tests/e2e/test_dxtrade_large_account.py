"""A large account against the simulated DXtrade server: an ORDERS message far
beyond a few megabytes is read and counted, and one beyond the client's
message limit (64 MiB) fails the connect, wherever in the connect it comes,
instead of a report that silently lacks it."""

import unittest

from dxtrade_fake import run_cli

REFUSED = "Connection failed: WebSocket error: Space limit exceeded: Message too long\n"


class LargeAccount(unittest.TestCase):
    def test_an_orders_message_of_20_mib_is_read_and_counted(self):
        run = run_cli(["status"], scenario="orders-20mib")
        self.assertEqual(run.status, 0, run.stderr[-2000:])
        sent = [e for e in run.log if e["kind"] == "big-orders"]
        self.assertEqual(len(sent), 1)
        self.assertGreaterEqual(sent[0]["bytes"], 20 << 20)
        self.assertIn("Orders:    %d\n" % sent[0]["count"], run.stdout)

    def test_a_message_over_the_limit_ends_the_run_wherever_it_comes(self):
        cases = [
            # In the initial sync, in the frame after the account list and in a
            # frame before it; then in the drain after the account switch.
            ("orders-over-limit-after-accounts", "Initial sync (after the account list)"),
            ("orders-over-limit-before-accounts", "Initial sync (before the account list)"),
            ("orders-over-limit-on-switch", "Drain after the account switch"),
        ]
        for scenario, reader in cases:
            with self.subTest(scenario):
                run = run_cli(["status"], scenario=scenario, env={"TOLVANE_DEBUG": "1"})
                self.assertEqual(run.status, 1, run.stderr[-2000:])
                self.assertEqual(run.stdout, "")
                self.assertTrue(run.stderr.endswith(REFUSED), run.stderr[-2000:])
                self.assertIn("[ws] %s ended: a message was refused: Space limit exceeded: Message too long\n" % reader,
                              run.stderr)
                self.assertEqual(len([e for e in run.log if e["kind"] == "big-orders"]), 1)
                run.assert_no_secret_in_output(self)


if __name__ == "__main__":
    unittest.main()
