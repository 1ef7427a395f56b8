"""Servers that accept and then say nothing. Each run sits out a fixed wait of the
program (the HTTP client's 60 s without data, the 30 s bound on opening the
stream, the 15 s stream reads, the 20 s TWS handshake), so the runs go side by
side and the file takes about as long as the longest of them."""

import concurrent.futures
import unittest

import dxtrade_fake
import ibkr_fake
from harness import SCHEDULING_SLACK

# The waits these runs sit out, in seconds.
HTTP_STALL = 60
STREAM_OPEN = 30
STREAM_READ = 15
SWITCH = 2 + 2  # the pause after the account switch and the drain
TWS_HANDSHAKE = 20

NO_ACCOUNT_LIST = "Connection failed: WebSocket error: No account list arrived on the stream\n"


class SilentServers(unittest.TestCase):
    runs = {}

    @classmethod
    def setUpClass(cls):
        jobs = {
            "page": lambda: dxtrade_fake.run_cli(["status"], scenario="silent-page", timeout=120),
            "ws": lambda: dxtrade_fake.run_cli(["status"], scenario="silent-ws", timeout=120),
            "stream": lambda: dxtrade_fake.run_cli(["status"], scenario="silent-stream", timeout=120),
            "gateway": lambda: ibkr_fake.run_cli(["status"], scenario="silent", timeout=120),
        }
        with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
            futures = {name: pool.submit(job) for name, job in jobs.items()}
            cls.runs = {name: future.result() for name, future in futures.items()}

    def ended(self, name, status, at_least, waits):
        """The run ended with `status` after at least `at_least` seconds, and
        no later than its `waits` allow on a loaded machine."""
        run = self.runs[name]
        self.assertEqual(run.status, status, run.stderr)
        self.assertEqual(run.stdout, "")
        self.assertGreaterEqual(run.seconds, at_least)
        self.assertLess(run.seconds, waits + SCHEDULING_SLACK)
        self.assertEqual(run.strays, [])
        return run

    def test_silent_start_page(self):
        # The connect sets no bound of its own; the HTTP client's stall time-out ends it.
        run = self.ended("page", 1, 0, HTTP_STALL)
        self.assertTrue(run.stderr.splitlines()[-1].startswith("Connection failed: HTTP error: "), run.stderr)
        self.assertEqual(run.paths(), [("GET", "/")])

    def test_silent_stream_handshake(self):
        run = self.ended("ws", 1, 29, STREAM_OPEN)
        self.assertTrue(run.stderr.splitlines()[-1].startswith("Connection failed: WebSocket error: "), run.stderr)
        self.assertEqual(run.paths()[-1], ("GET", "/client/connector"))

    def test_silent_stream(self):
        # Each synchronisation waits out one 15 s read (past its 12 s deadline);
        # the reopened stream is as silent, and no account list ever arrives.
        run = self.ended("stream", 1, 30, 2 * STREAM_READ + SWITCH)
        self.assertIn("[connect] Account switch: target=DEMO-1, current=None, needs_new_ws=true\n", run.stderr)
        self.assertTrue(run.stderr.endswith("[connect] Saved 0 destinations and 0 locates before new WS\n" +
                                            NO_ACCOUNT_LIST), run.stderr)
        self.assertEqual(len(run.requests("/client/connector")), 2)

    def test_silent_gateway(self):
        run = self.ended("gateway", 1, 19, TWS_HANDSHAKE)
        last = run.stderr.splitlines()[-1]
        self.assertTrue(last.startswith("Connection failed: config error: Failed to connect to TWS/Gateway at %s "
                                        "(client_id=2001): " % run.address), last)
        # A time-out is none of the failures that get a hint.
        self.assertNotIn("\u2014", last)


if __name__ == "__main__":
    unittest.main()
