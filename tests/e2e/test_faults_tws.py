"""The simulated TWS gateway resetting the connection in the middle of a frame at
each stage of the connect, closing it right after an answer, announcing a frame
beyond the length bound, or answering the version exchange with something that
is no version. Every run ends at once with the connect's own failure and leaves
no process behind. A gateway that keeps re-sending a snapshot's rows without
its end marker meets the snapshot's overall bound."""

import unittest
from concurrent.futures import ThreadPoolExecutor

from harness import WINDOWS
from ibkr_fake import run_cli

DASH = "\u2014"
REJECTED_HINT = (" %s TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
                 "Check that TWS is running and API connections are enabled." % DASH)
FETCH_FAILED = "Connection failed: config error: Failed to fetch "
TWS_HANDSHAKE = 20  # seconds: the shortest wait of the connect that a missed fault would sit out
SNAPSHOT_LIMIT = 90  # seconds: the bound of one snapshot request, rows or not


class GatewayReset(unittest.TestCase):
    def reset_at(self, at, after=0):
        # Half a frame, a pause, then a reset (SO_LINGER 0).
        return run_cli(["status"], script={"fault": {"kind": "reset", "at": at, "after": after}})

    def ended(self, run):
        self.assertEqual(run.status, 1, run.stderr)
        self.assertEqual(run.stdout, "")
        self.assertLess(run.seconds, TWS_HANDSHAKE)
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
                if WINDOWS:
                    # Wine reports a reset that comes before the read as an orderly end.
                    self.assertRegex(last, "connection reset|closed the connection during the handshake")
                else:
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
        # An answer that breaks off is no snapshot: the connect fails with the
        # request it was, reported once, and asks nothing after it.
        for at, after, what in (("positions", 1, "positions"), ("open_orders", 1, "open orders"),
                                ("summary", 3, "account summary")):
            with self.subTest(at=at):
                run = self.reset_at(at, after)
                last = self.ended(run)
                self.assertTrue(last.startswith(FETCH_FAILED + what + ": connection to the gateway lost: "), last)
                self.assertIn("connection reset", last)
                self.assertNotIn("[ibkr] failed to fetch", run.stderr)
                self.assertEqual([n for n in run.request_names() if not n.startswith("cancel_")][-1], at)

    def test_frame_length_beyond_the_bound(self):
        # A length of 0x01000000 during the positions answer: refused before it is read.
        run = run_cli(["status"], scenario="oversize")
        last = self.ended(run)
        self.assertTrue(last.startswith(FETCH_FAILED + "positions: connection to the gateway lost: "), last)
        self.assertIn("frame length of 16777216 bytes", last)
        self.assertNotIn("[ibkr] failed to fetch", run.stderr)


class GatewayEnds(unittest.TestCase):
    ended = GatewayReset.ended

    def test_right_after_the_positions_end_marker(self):
        # Whatever the next request meets, it names the real reason.
        run = run_cli(["status"], script={"fault": {"kind": "close", "at": "positions", "after": "end"}})
        last = self.ended(run)
        reason = "connection to the gateway lost: failed to fill whole buffer: the gateway closed the connection"
        # The open-orders request is written before or after the reader has seen the close.
        self.assertIn(last, (FETCH_FAILED + "open orders: " + reason,
                             FETCH_FAILED + "open orders: not connected: " + reason))
        self.assertNotIn("the connection is closed", run.stderr)
        self.assertNotIn("[ibkr] failed to fetch", run.stderr)

    def test_version_answers_that_are_no_version(self):
        # At once, not after the 20 s handshake bound; the gateway's text quoted safely.
        cases = (
            (["0", "20250102 09:30:00 EST"], '["0", "20250102 09:30:00 EST"]'),
            (["176.0", "20250102 09:30:00 EST"], '["176.0", "20250102 09:30:00 EST"]'),
            (["176"], '["176"]'),
            (["\x1b]0;owned\x07", ""], '["\\u{1b}]0;owned\\u{7}", ""]'),
        )
        for answer, shown in cases:
            with self.subTest(answer=answer):
                run = run_cli(["status"], script={"version_answer": answer})
                last = self.ended(run)
                self.assertEqual(last, "Connection failed: config error: Failed to connect to TWS/Gateway at %s "
                                       "(client_id=2001): the gateway answered the version exchange with %s instead "
                                       "of a server version and a connection time%s"
                                       % (run.address, shown, REJECTED_HINT))
                self.assertNotIn("connected successfully", run.stderr)


class GatewayStuck(unittest.TestCase):
    ended = GatewayReset.ended

    def test_rows_resent_without_the_end_marker(self):
        # The account's own rows every 10 s, well inside the 30 s silence limit,
        # and never the end marker. The three runs wait out the real bound side by side.
        own_position = {"account": "DU1234567", "conId": 265598, "symbol": "AAPL", "position": "100",
                        "avgCost": "182.50"}
        items = {
            "positions": {"position": own_position},
            "open_orders": {"status": {"orderId": 11, "status": "PreSubmitted", "filled": "0", "remaining": "10"}},
            "summary": {"summary": ["DU1234567", "NetLiquidation", "101234.56", "USD"]},
        }
        cases = (("positions", "positions", "positions"), ("orders", "open_orders", "open orders"),
                 ("status", "summary", "account summary"))

        def stuck_run(case):
            command, request, _ = case
            script = {"withhold_end": [request], "trickle": [{"after": request, "every": 10, "item": items[request]}]}
            return run_cli([command], script=script, timeout=SNAPSHOT_LIMIT + 60)

        with ThreadPoolExecutor(len(cases)) as pool:
            runs = list(pool.map(stuck_run, cases))
        for (command, request, what), run in zip(cases, runs):
            with self.subTest(command=command):
                self.assertEqual(run.status, 1, run.stderr)
                self.assertEqual(run.stdout, "")
                self.assertEqual(run.strays, [])
                self.assertEqual(run.stderr.splitlines()[-1], FETCH_FAILED + what + ": no complete answer from the "
                                 "gateway within %d s" % SNAPSHOT_LIMIT)
                self.assertGreaterEqual(run.seconds, SNAPSHOT_LIMIT)
                self.assertEqual([n for n in run.request_names() if not n.startswith("cancel_")][-1], request)


if __name__ == "__main__":
    unittest.main()
