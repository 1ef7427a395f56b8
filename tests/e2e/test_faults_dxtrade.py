"""The simulated DXtrade server failing on purpose: the stream closing during its
handshake, its initial synchronisation and the account-switch drain, and replies
beyond the 10 MiB cap. Every run ends well before the waits it would otherwise
sit out, with its own outcome, and leaves no process behind."""

import unittest

from dxtrade_fake import CSRF_TOKEN, header, run_cli

# Waits of the program that a run would sit out had it missed the fault, in seconds.
STREAM_OPEN = 30  # opening the stream, handshake included
FIRST_PHASE = 12  # the synchronisation's wait for the accounts
STREAM_READ = 15  # one read of the stream
HTTP_STALL = 60  # the HTTP client's longest time without data
SETTLE_AND_PAUSE = 3 + 2  # the settle after the accounts, the pause after the switch

GUARD_UNKNOWN = ("Connection failed: live account guard: account unknown is not a paper account (paperMoney=None). "
                 "Set allow_live = true to trade on live accounts.\n")


class FaultRun(unittest.TestCase):
    def ended(self, run, status, limit):
        """The run ended with `status` before `limit` seconds, leaving nothing running."""
        self.assertEqual(run.status, status, run.stderr)
        self.assertLess(run.seconds, limit, run.stderr)
        self.assertEqual(run.strays, [])
        run.assert_no_secret_in_output(self)

    def last_line(self, run):
        return run.stderr.splitlines()[-1] if run.stderr else ""


class StreamHandshake(FaultRun):
    def test_server_closing_during_the_handshake(self):
        # Without any answer, and after the first lines of the 101 answer.
        for scenario in ("ws-drop-handshake", "ws-cut-handshake"):
            with self.subTest(scenario=scenario):
                run = run_cli(["status"], scenario=scenario)
                self.ended(run, 1, STREAM_OPEN)
                self.assertEqual(run.stdout, "")
                self.assertTrue(self.last_line(run).startswith("Connection failed: WebSocket error: "), run.stderr)
                self.assertEqual(run.stderr.count("\n"), 2, run.stderr)
                self.assertEqual(run.paths()[-1], ("GET", "/client/connector"))


class InitialSynchronisation(FaultRun):
    def test_stream_ending_before_the_accounts(self):
        # The synchronisation ends at once, not after its 12 s: the run switches,
        # reopens, finds the same, and the guard refuses an unknown account.
        for scenario in ("sync-close", "sync-drop"):
            with self.subTest(scenario=scenario):
                run = run_cli(["status"], scenario=scenario)
                self.ended(run, 1, FIRST_PHASE)
                self.assertEqual(run.stdout, "")
                self.assertEqual(run.stderr, (
                    "Connecting to %s/...\n"
                    "[connect] Account switch: target=DEMO-1, current=None, needs_new_ws=true\n"
                    "[connect] Pre-drain short locate: 0 destinations, 0 requests\n"
                    "[connect] Post-drain short locate: 0 destinations, 0 requests\n"
                    "[connect] Saved 0 destinations and 0 locates before new WS\n"
                    "[connect] New WS handshake: 0 destinations, 0 requests\n"
                    "[connect] Final short locate: 0 destinations, 0 requests\n" % run.url) + GUARD_UNKNOWN)
                self.assertEqual(len(run.requests("/client/connector")), 2)

    def test_stream_dropped_after_the_accounts_keeps_what_arrived(self):
        run = run_cli(["status"], scenario="sync-drop-after-accounts")
        self.ended(run, 0, STREAM_READ)
        self.assertIn("Account:  DEMO-1 (DEMO-1)\n", run.stdout)
        self.assertIn("Equity:             101412.25\n", run.stdout)
        # Positions and orders would have come in the frame after the drop.
        self.assertIn("Positions: 0\nOrders:    0\n", run.stdout)
        self.assertIn('[connect] Account switch: target=DEMO-1, current=Some("DEMO-1"), needs_new_ws=false\n',
                      run.stderr)
        # The route write cannot use the dead stream and falls back to REST.
        self.assertEqual(len(run.requests("/api/users/settings")), 1)


class AccountSwitchDrain(FaultRun):
    def test_connection_dropped_during_the_drain(self):
        run = run_cli(["status"], scenario="drop-after-switch", env={"TOLVANE_DEBUG": "1"})
        self.ended(run, 0, SETTLE_AND_PAUSE + STREAM_READ)
        self.assertIn("Positions: 2\nOrders:    1\n", run.stdout)
        self.assertIn("[connect] Post-drain short locate: 2 destinations, 0 requests\n", run.stderr)
        self.assertIn("[connect] WS settings write failed: WebSocket error: ", run.stderr)
        put = run.requests("/api/users/settings")
        self.assertEqual(len(put), 1)
        self.assertEqual(header(put[0], "X-CSRF-Token"), CSRF_TOKEN)

    def test_drop_during_the_drain_then_a_dropped_reopen(self):
        run = run_cli(["status"], scenario="switch-drop-reopen", account="DEMO-2")
        self.ended(run, 1, SETTLE_AND_PAUSE + STREAM_READ)
        self.assertEqual(run.stdout, "")
        self.assertIn('[connect] Account switch: target=DEMO-2, current=Some("DEMO-1"), needs_new_ws=true\n'
                      "[connect] Pre-drain short locate: 2 destinations, 0 requests\n"
                      "[connect] Post-drain short locate: 2 destinations, 0 requests\n"
                      "[connect] Saved 2 destinations and 0 locates before new WS\n", run.stderr)
        self.assertTrue(self.last_line(run).startswith("Connection failed: WebSocket error: "), run.stderr)
        self.assertNotIn("New WS handshake", run.stderr)
        self.assertEqual(len(run.requests("/client/connector")), 2)


class ReplyCap(FaultRun):
    def test_start_page_of_exactly_the_cap_is_read_whole(self):
        run = run_cli(["status"], scenario="page-at-cap")
        self.ended(run, 0, HTTP_STALL)
        # The token stands before the padding; the switch carries it.
        self.assertEqual(header(run.requests("/api/accounts/switch")[0], "X-CSRF-Token"), CSRF_TOKEN)

    def test_replies_beyond_the_cap_end_the_run(self):
        # A plain page one byte over the cap, a chunked gzip page that expands
        # beyond it, and a login reply beyond it.
        # The login reply is read as JSON, so its failure says so.
        for scenario, last_path, text in (
                ("page-over-cap", "/", "IO error: reply body larger than 10485760 bytes"),
                ("page-gzip-over-cap", "/", "IO error: reply body larger than 10485760 bytes"),
                ("login-over-cap", "/api/auth/login",
                 "IO error: Failed to read JSON: reply body larger than 10485760 bytes")):
            with self.subTest(scenario=scenario):
                run = run_cli(["status"], scenario=scenario)
                self.ended(run, 1, HTTP_STALL)
                self.assertEqual(run.stdout, "")
                self.assertTrue(self.last_line(run).startswith("Connection failed: "), run.stderr)
                self.assertTrue(self.last_line(run).endswith(text), run.stderr)
                self.assertEqual(run.requests()[-1]["path"], last_path)


if __name__ == "__main__":
    unittest.main()
