"""The default STOCK route when the stream cannot carry it, and when the
account already has one."""

import json
import unittest

from dxtrade_fake import CSRF_TOKEN, header, header_names, run_cli


class DefaultRoute(unittest.TestCase):
    def test_rest_fallback_when_the_stream_closed(self):
        run = run_cli(["status"], scenario="close-after-switch", env={"TOLVANE_DEBUG": "1"})
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn("[connect] WS settings write failed: WebSocket error: ", run.stderr)
        put = run.requests("/api/users/settings")
        self.assertEqual(len(put), 1)
        self.assertEqual(put[0]["method"], "PUT")
        self.assertEqual(put[0]["body"], '{"settings":{"DEFAULT_ORDER_ROUTE_DEMO-1 STOCK":"NSDQ"}}')
        self.assertEqual(header(put[0], "Content-Type"), "application/json; charset=UTF-8")
        # Exactly the request's three headers after Host and User-Agent: no Accept, no Accept-Encoding.
        self.assertEqual(header_names(put[0]),
                         ["Host", "User-Agent", "Content-Type", "X-CSRF-Token", "Cookie", "Content-Length"])
        self.assertEqual(header(put[0], "X-CSRF-Token"), CSRF_TOKEN)
        self.assertIsNone(header(put[0], "Origin"))
        self.assertIn("[connect] userSettings REST response: ", run.stderr)
        self.assertNotIn("WARNING", run.stderr)
        run.assert_no_secret_in_output(self)

    def test_rest_fallback_refused_warns_and_goes_on(self):
        run = run_cli(["status"], scenario="close-after-switch-rest-403")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn("[connect] WARNING: Could not set default stock route via REST: %s/api/users/settings: "
                      "status code 403\n" % run.url, run.stderr)

    def test_existing_route_is_left_alone(self):
        run = run_cli(["status"], scenario="route-set")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.ws_messages(), [])
        self.assertEqual(run.requests("/api/users/settings"), [])


if __name__ == "__main__":
    unittest.main()
