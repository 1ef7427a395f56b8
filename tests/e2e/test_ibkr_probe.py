"""probe-history against the simulated TWS gateway: order updates pushed after
the P&L request come back as ORDERS events, P&L updates as other events."""

import copy
import sys
import unittest

from harness import FAKES
from ibkr_fake import run_cli

sys.path.insert(0, FAKES)
import tws_gateway  # noqa: E402  (the scenario data, so the script differs only where it says)

ORDER_14 = """=== ORDERS event: account=DU1234567 count=1 ===
{
  "account": "DU1234567",
  "orderId": "14",
  "orderCode": null,
  "version": null,
  "clientOrderId": null,
  "actionCode": null,
  "legCount": null,
  "type": "MARKET",
  "instrument": "SPY",
  "status": "FILLED",
  "finalStatus": null,
  "side": "BUY",
  "tif": "DAY",
  "legs": null,
  "issueTime": null,
  "transactionTime": null,
  "orderChainId": "14",
  "quantity": 1.0,
  "limitPrice": 0.0,
  "averagePrice": %s,
  "filledQuantity": %s,
  "remainingQuantity": %s,
  "rejectReason": null,
  "timeInForce": "DAY"
}
"""


def delayed_traffic():
    """The happy scenario's order traffic, held back a second so that it comes
    after the history request whatever the machine's load."""
    traffic = copy.deepcopy(tws_gateway.happy_data()["order_traffic"])
    traffic[0]["delay"] = 1.0
    return {"order_traffic": traffic}


class ProbeHistory(unittest.TestCase):
    def test_order_updates_and_pnl_after_the_request(self):
        run = run_cli(["probe-history"], script=delayed_traffic(), timeout=120)
        self.assertEqual(run.status, 0, run.stderr)
        # The status of order 11 comes before any open order of that id: nothing to send.
        # Order 14's open order arrives first, bare; its final status then completes it.
        self.assertEqual(run.stdout, ORDER_14 % ("null", "null", "null") + ORDER_14 % ("541.0", "1.0", "0.0")
                         + "Total orders received: 2\n")

        lines = run.stderr.splitlines()
        self.assertEqual("\n".join(lines[:3]) + "\n", run.connect_lines())
        self.assertEqual(lines[3:7], ["Orders from WS handshake: 3", "  [handshake] AAPL PENDING chain=11",
                                      "  [handshake] MSFT WORKING chain=12", "  [handshake] NVDA PENDING chain=13"])
        self.assertRegex(lines[7], r"^POST /api/orders/historyToOrders from=\d+ to=\d+ \(.+ -> .+\)$")
        self.assertEqual(lines[8], "POST sent, listening for WS response...")
        # The first position poll lands about ten seconds after the start, at the edge of the window.
        rest = [line for line in lines[9:] if line != "[ws] other event: Discriminant(4)"]
        self.assertEqual(rest, ["[ws] other event: Discriminant(2)"] * 2)

    def test_the_gateway_going_away_ends_the_run_with_its_reason(self):
        # The gateway goes away a second after the P&L request, inside the
        # listening window: every worker ends, and the stream's end says why.
        run = run_cli(["probe-history"], scenario="close-after-pnl", script={"order_traffic": []}, timeout=120)
        self.assertEqual(run.status, 1, run.stderr)
        self.assertRegex(run.stderr, r"\n\[ws\] disconnected: connection to the gateway lost: .+\n")
        for line in ("[ibkr] P&L stream thread exited\n", "[ibkr] order stream thread exited\n",
                     "[ibkr] position polling thread exited\n"):
            self.assertIn(line, run.stderr)
        self.assertEqual(run.stdout, "Total orders received: 0\n")

if __name__ == "__main__":
    unittest.main()
