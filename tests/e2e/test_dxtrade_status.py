"""tolvane-cli status against the simulated DXtrade server: the whole road,
the exact requests it sends, and that no secret reaches the output."""

import json
import unittest

from dxtrade_fake import CSRF_TOKEN, PASSWORD, USERNAME, header, header_names, run_cli
from harness import SCHEDULING_SLACK

# The connect's own pauses, in seconds: the settle after the accounts, the
# pause after the account switch and the drain.
PAUSES = 3 + 2 + 2

START_PAGE_HEADERS = ["Host", "User-Agent", "Accept", "Accept-Language", "Accept-Encoding", "Sec-CH-UA",
                      "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode", "Sec-Fetch-Site",
                      "Sec-Fetch-User", "Upgrade-Insecure-Requests"]
LOGIN_HEADERS = ["Host", "User-Agent", "Content-Type", "Accept", "Accept-Language", "Accept-Encoding",
                 "X-Requested-With", "Sec-CH-UA", "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest",
                 "Sec-Fetch-Mode", "Sec-Fetch-Site", "Origin", "Referer", "Cookie", "Content-Length"]
SWITCH_HEADERS = ["Host", "User-Agent", "Content-Type", "Accept", "Accept-Language", "Accept-Encoding",
                  "X-Requested-With", "X-CSRF-Token", "Sec-CH-UA", "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform",
                  "Sec-Fetch-Dest", "Sec-Fetch-Mode", "Sec-Fetch-Site", "Origin", "Referer", "Cookie"]


class StatusHappyPath(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.run_ = run_cli(["status"])

    def test_succeeds_in_the_time_the_pauses_take(self):
        run = self.run_
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn("Connecting to %s/...\n" % run.url, run.stderr)
        self.assertIn('[connect] Account switch: target=DEMO-1, current=Some("DEMO-1"), needs_new_ws=false\n',
                      run.stderr)
        self.assertIn("[connect] Final short locate: ", run.stderr)
        self.assertNotIn("Saved ", run.stderr)
        self.assertLess(run.seconds, PAUSES + SCHEDULING_SLACK)

    def test_requests_in_order_with_browser_headers(self):
        run = self.run_
        self.assertEqual(run.paths(), [("GET", "/"), ("POST", "/api/auth/login"), ("GET", "/client/connector"),
                                       ("POST", "/api/accounts/switch")])
        start, login, stream, switch = run.requests()
        self.assertEqual(header_names(start), START_PAGE_HEADERS)
        self.assertTrue(header(start, "User-Agent").startswith("Mozilla/5.0 (X11; Linux x86_64)"))

        self.assertEqual(header_names(login), LOGIN_HEADERS)
        self.assertEqual(login["body"], json.dumps({"password": PASSWORD, "username": USERNAME},
                                                   separators=(",", ":"), ensure_ascii=False))
        start_cookies = sorted(header(login, "Cookie").split("; "))
        self.assertEqual([c.split("=")[0] for c in start_cookies], ["DXT_PREFS", "JSESSIONID"])
        self.assertEqual(header(login, "Origin"), run.url)
        self.assertEqual(header(login, "Referer"), run.url + "/")

        self.assertIn("DXSESSION=", header(stream, "Cookie"))
        self.assertIn("X-Atmosphere-TrackMessageSize=true", stream["query"])

        self.assertEqual(header_names(switch), SWITCH_HEADERS)
        self.assertEqual(switch["query"], "accountId=DEMO-1")
        self.assertEqual(header(switch, "X-CSRF-Token"), CSRF_TOKEN)
        self.assertEqual(switch["body"], "")
        self.assertIn("DXSESSION=", header(switch, "Cookie"))

    def test_default_route_written_over_the_stream(self):
        self.assertEqual([json.loads(m) for m in self.run_.ws_messages()],
                         [{"body": {"settings": {"DEFAULT_ORDER_ROUTE_DEMO-1 STOCK": "NSDQ"}},
                           "type": "SAVE_USER_SETTINGS"}])
        self.assertEqual(self.run_.ws_messages()[0],
                         '{"body":{"settings":{"DEFAULT_ORDER_ROUTE_DEMO-1 STOCK":"NSDQ"}},"type":"SAVE_USER_SETTINGS"}')

    def test_no_secret_in_the_output(self):
        self.run_.assert_no_secret_in_output(self)


class StatusWithDebug(unittest.TestCase):
    def test_debug_lines_carry_no_secret(self):
        run = run_cli(["status"], env={"TOLVANE_DEBUG": ""})
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn("[connect] USER_SETTINGS missing STOCK route \u2014 setting DEFAULT_ORDER_ROUTE_DEMO-1 STOCK=NSDQ\n",
                      run.stderr)
        self.assertIn("[connect] Sent SAVE_USER_SETTINGS via WS for STOCK route\n", run.stderr)
        run.assert_no_secret_in_output(self)


if __name__ == "__main__":
    unittest.main()
