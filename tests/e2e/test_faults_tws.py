"""The simulated TWS gateway resetting the connection in the middle of a frame at
each stage of the connect, or announcing a frame beyond the length bound. Every
run ends at once with the connect's own failure and leaves no process behind."""

import unittest

from ibkr_fake import run_cli

DASH = "\u2014"
REJECTED_HINT = (" %s TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
                 "Check that TWS is running and API connections are enabled." % DASH)
ORDER_STREAM_FAILED = "Connection failed: config error: Failed to start order update stream: "


class GatewayReset(unittest.TestCase):
    def reset_at(self, at, after=0):
        # Half a frame, a pause, then a reset (SO_LINGER 0).
        return run_cli(["status"], script={"fault": {"kind": "reset", "at": at, "after": after}})

    def ended(self, run):
        self.assertEqual(run.status, 1, run.stderr)
        self.assertEqual(run.stdout, "")
        self.assertLess(run.seconds, 10)
        self.assertEqual(run.strays, [])
        self.assertTrue(run.stderr.endswith("\n"), run.stderr)
        return run.stderr.splitlines()[-1]

    def test_during_the_handshake(self):
        # Before the version answer, and after START_API before the ready messages.
        for at in ("handshake", "ready"):
            with self.subTest(at=at):
                run = self.reset_at(at)
                last = self.ended(run)
                self.assertTrue(last.startswith("Connection failed: config error: Failed to connect to TWS/Gateway "
                                                "at %s (client_id=2001): " % run.address), last)
                self.assertIn("connection reset", last)
                self.assertTrue(last.endswith(REJECTED_HINT), last)
                self.assertNotIn("connected successfully", run.stderr)

    def test_during_the_managed_accounts(self):
        run = self.reset_at("accounts")
        last = self.ended(run)
        self.assertTrue(last.startswith("Connection failed: config error: Failed to get managed accounts: "), last)
        self.assertIn("connection reset", last)
        self.assertEqual(run.request_names()[-1], "accounts")

    def test_during_the_snapshot_answers(self):
        # An answer that breaks off is not reported; the requests after it cannot
        # be sent, and the order-update subscription cannot start.
        for at, after, last_request in (("open_orders", 1, "open_orders"), ("summary", 3, "summary")):
            with self.subTest(at=at):
                run = self.reset_at(at, after)
                last = self.ended(run)
                self.assertTrue(last.startswith(ORDER_STREAM_FAILED), last)
                self.assertIn("connection reset", last)
                self.assertNotIn("[ibkr] failed to fetch", run.stderr)
                self.assertEqual(run.request_names()[-1], last_request)

    def test_frame_length_beyond_the_bound(self):
        # A length of 0x01000000 during the positions answer: refused before it is read.
        run = run_cli(["status"], scenario="oversize")
        last = self.ended(run)
        self.assertTrue(last.startswith(ORDER_STREAM_FAILED), last)
        self.assertIn("frame length of 16777216 bytes", last)
        # Positions broke off unreported; the open orders could not be asked for.
        self.assertIn("[ibkr] failed to fetch open orders: ", run.stderr)
        self.assertNotIn("[ibkr] failed to fetch positions", run.stderr)


if __name__ == "__main__":
    unittest.main()
