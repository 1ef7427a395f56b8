"""The simulated DXtrade server failing on purpose: the stream closing during its
handshake, its initial synchronisation and the account-switch drain, a stream
without an account list, and replies beyond the 10 MiB cap. Every run ends well
before the waits it would otherwise sit out, with its own outcome, and leaves no
process behind."""

import unittest
from concurrent.futures import ThreadPoolExecutor

import harness
from dxtrade_fake import CSRF_TOKEN, header, run_cli

# Waits of the program that a run would sit out had it missed the fault, in seconds.
STREAM_OPEN = 30  # opening the stream, handshake included
FIRST_PHASE = 12  # the synchronisation's wait for the accounts
STREAM_READ = 15  # one read of the stream
HTTP_STALL = 60  # the HTTP client's longest time without data
SETTLE_AND_PAUSE = 3 + 2  # the settle after the accounts, the pause after the switch

NO_ACCOUNT_LIST = "Connection failed: WebSocket error: No account list arrived on the stream\n"
# The stream's connection ended without a close message.
STREAM_ENDED = ("Connection failed: WebSocket error: WebSocket protocol error: "
                "Connection reset without closing handshake\n")


def run_side_by_side(runs):
    """Each (args, scenario) run at once; their runs in the same order."""
    with ThreadPoolExecutor(len(runs)) as pool:
        return list(pool.map(lambda run: run_cli(run[0], scenario=run[1]), runs))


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
        # reopens, and the reopened stream, which ends the same way, fails the run.
        for scenario, reason in (("sync-close", NO_ACCOUNT_LIST), ("sync-drop", STREAM_ENDED)):
            with self.subTest(scenario=scenario):
                run = run_cli(["status"], scenario=scenario)
                self.ended(run, 1, FIRST_PHASE)
                self.assertEqual(run.stdout, "")
                self.assertEqual(run.stderr, (
                    "Connecting to %s/...\n"
                    "[connect] Account switch: target=DEMO-1, current=None, needs_new_ws=true\n"
                    "[connect] Pre-drain short locate: 0 destinations, 0 requests\n"
                    "[connect] Post-drain short locate: 0 destinations, 0 requests\n"
                    "[connect] Saved 0 destinations and 0 locates before new WS\n" % run.url) + reason)
                self.assertEqual(len(run.requests("/client/connector")), 2)

    def test_stream_broken_after_the_accounts_gives_no_report(self):
        # The account list and the metrics arrived; the positions and orders never
        # did. The stream stays the snapshot's, so the run ends before the switch.
        reset = "Connection failed: WebSocket error: IO error: %s\n" % harness.os_error_text(
            10054 if harness.WINDOWS else 104)
        for scenario, reason in (("sync-drop-after-accounts", STREAM_ENDED), ("sync-reset-after-accounts", reset)):
            for command in ("status", "positions"):
                with self.subTest(scenario=scenario, command=command):
                    run = run_cli([command], scenario=scenario)
                    self.ended(run, 1, STREAM_READ)
                    self.assertEqual(run.stdout, "")
                    self.assertEqual(run.stderr, "Connecting to %s/...\n" % run.url + reason)
                    self.assertEqual(run.requests("/api/accounts/switch"), [])
                    self.assertEqual(run.requests("/api/users/settings"), [])

    def test_close_before_the_settle_is_over_gives_no_report(self):
        # The account list and the metrics arrived, then a close message: an account
        # that holds two positions and an order would show none.
        runs = run_side_by_side([(["status"], "sync-close-after-accounts"), (["positions"], "sync-close-after-accounts")])
        for run in runs:
            self.ended(run, 1, STREAM_READ)
            self.assertEqual(run.stdout, "")
            self.assertEqual(run.stderr, "Connecting to %s/...\n" % run.url +
                             "Connection failed: WebSocket error: The server closed the stream before the "
                             "account's data was complete\n")
            self.assertEqual(run.requests("/api/accounts/switch"), [])

    def test_envelope_cut_across_messages_is_read_whole(self):
        # The positions envelope split after its first byte, in its middle and
        # before its last byte.
        runs = run_side_by_side([(["positions"], "split-" + where) for where in ("start", "middle", "end")])
        for run in runs:
            self.ended(run, 0, SETTLE_AND_PAUSE + STREAM_READ)
            self.assertRegex(run.stdout, r"\nAAPL +100\.0 +18250\.00 +182\.50\nMSFT +-20\.0 +-8400\.00 +420\.00\n$")

    def test_unreadable_positions_give_no_report(self):
        # A quantity beyond any double: the account would show no positions.
        run = run_cli(["positions"], scenario="unreadable-positions")
        self.ended(run, 1, SETTLE_AND_PAUSE + STREAM_READ)
        self.assertEqual(run.stdout, "")
        self.assertTrue(self.last_line(run).startswith(
            "Connection failed: WebSocket error: Could not read the account's POSITIONS message: "), run.stderr)
        self.assertEqual(run.requests("/api/users/settings"), [])
        self.assertEqual(run.ws_messages(), [])


class NoAccountList(FaultRun):
    """A stream that sends everything but the account list gives no report, and
    no advice to allow live accounts either."""

    def test_stream_closing_without_an_account_list(self):
        # The configured account is switched to and the stream reopened: the
        # reopened one has no account list either.
        for allow_live in (False, True):
            with self.subTest(allow_live=allow_live):
                run = run_cli(["status"], scenario="no-account-list-close", allow_live=allow_live)
                self.ended(run, 1, SETTLE_AND_PAUSE + STREAM_READ)
                self.assertEqual(run.stdout, "")
                self.assertTrue(run.stderr.endswith(
                    "[connect] Saved 2 destinations and 0 locates before new WS\n" + NO_ACCOUNT_LIST), run.stderr)
                self.assertEqual(len(run.requests("/client/connector")), 2)
                self.assertEqual(run.ws_messages(), [])

    def test_open_stream_without_an_account_list(self):
        # No account configured and none current: no switch; the run ends once the
        # synchronisation's wait for the account list is over.
        run = run_cli(["positions"], scenario="no-account-list", account=None, allow_live=True)
        self.ended(run, 1, FIRST_PHASE + STREAM_READ)
        self.assertGreaterEqual(run.seconds, FIRST_PHASE)
        self.assertEqual(run.stdout, "")
        self.assertEqual(run.stderr, "Connecting to %s/...\n" % run.url + NO_ACCOUNT_LIST)
        self.assertEqual(run.requests("/api/accounts/switch"), [])


class AccountSwitchDrain(FaultRun):
    def test_stream_broken_during_the_drain_gives_no_report(self):
        # The stream stays the snapshot's: its end without a close message, a reset
        # and a text message that is not UTF-8 end the run, and no route is saved.
        scenarios = ("drop-after-switch", "reset-after-switch", "bad-frame-after-switch")
        runs = run_side_by_side([(["status"], scenario) for scenario in scenarios])
        for scenario, run in zip(scenarios, runs):
            with self.subTest(scenario=scenario):
                self.ended(run, 1, SETTLE_AND_PAUSE + STREAM_READ)
                self.assertEqual(run.stdout, "")
                self.assertTrue(self.last_line(run).startswith("Connection failed: WebSocket error: "), run.stderr)
                self.assertNotIn("Post-drain", run.stderr)
                self.assertEqual(run.requests("/api/users/settings"), [])
                self.assertEqual(run.ws_messages(), [])
        self.assertEqual(runs[0].stderr.splitlines()[-1] + "\n", STREAM_ENDED)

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
