"""The simulated TWS gateway, spoken to by a small client written here from the
published protocol: handshake at two versions, each request kind, faults."""

import os
import socket
import struct
import sys
import tempfile
import time
import unittest

FAKES = os.environ.get("TOLVANE_FAKES", os.path.join(os.path.dirname(__file__), "..", "fakes"))
sys.path.insert(0, FAKES)
import tws_gateway  # noqa: E402
from fake_process import FakeProcess  # noqa: E402


class Gateway(FakeProcess):
    def __init__(self, *args):
        self.dir = tempfile.TemporaryDirectory()
        super().__init__(os.path.join(self.dir.name, "gw.log"))
        self.args = args
        self.__enter__()

    def arguments(self):
        return ["tws_gateway.py", "--log", self.log_path, *self.args]

    def close(self):
        self.__exit__(None, None, None)
        self.dir.cleanup()

    def requests(self, msg):
        return [e for e in self.log() if e["event"] == "request" and e["msg"] == msg]


class Client:
    def __init__(self, port, max_version=176, client_id=7):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.buf = b""
        try:
            self._start(max_version, client_id)
        except BaseException:
            self.sock.close()
            raise

    def _start(self, max_version, client_id):
        offer = ("v100..%d" % max_version).encode()
        self.sock.sendall(b"API\0" + struct.pack(">I", len(offer)) + offer)
        hello = self.read()
        self.version = int(hello[0])
        self.time = hello[1]
        start = ["71", "2", str(client_id)] + ([""] if self.version >= 72 else [])
        self.send(start)
        self.ready = {}
        while not ("9" in self.ready and "15" in self.ready):
            fields = self.read()
            self.ready.setdefault(fields[0], fields)

    def send(self, fields):
        payload = b"".join(f.encode() + b"\0" for f in fields)
        self.sock.sendall(struct.pack(">I", len(payload)) + payload)

    def _exact(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def read_raw(self):
        (n,) = struct.unpack(">I", self._exact(4))
        if n > 0xFFFFFF:
            raise ValueError("frame of %d bytes" % n)
        return self._exact(n)

    def read(self):
        """The next frame's fields, passing over notices (error messages with id -1)."""
        while True:
            fields = self.read_raw().decode().split("\0")[:-1]
            if fields[:3] != ["4", "2", "-1"]:
                return fields

    def until(self, end_id):
        out = []
        while True:
            fields = self.read()
            out.append(fields)
            if fields[0] == end_id:
                return out

    def close(self):
        self.sock.close()


class HandshakeAndRequests(unittest.TestCase):
    def setUp(self):
        self.gw = Gateway()
        self.addCleanup(self.gw.close)

    def test_versions_and_start(self):
        for offered, expected in ((176, 176), (151, 151)):
            c = Client(self.gw.port, offered, client_id=42)
            self.assertEqual(c.version, expected)
            self.assertEqual(c.ready["15"], ["15", "1", "DU1234567,DU7654321"])
            self.assertEqual(c.ready["9"], ["9", "1", "1001"])
            c.close()
        time.sleep(0.2)
        starts = self.gw.requests(71)
        self.assertEqual([s["client_id"] for s in starts], [42, 42])
        self.assertEqual(starts[0]["fields"], ["2", "42", ""])

    def test_each_request_at_176(self):
        c = Client(self.gw.port)
        c.send(["17", "1"])
        while (f := c.read())[0] != "15":
            pass
        self.assertEqual(f[2], "DU1234567,DU7654321")

        c.send(["61", "1"])
        rows = c.until("62")
        positions = [(r[2], r[3], r[4], r[14], r[15]) for r in rows if r[0] == "61"]
        self.assertIn(("DU1234567", "272093", "MSFT", "-20", "420.1"), positions)
        self.assertIn(("DU7654321", "4815747", "NVDA", "50", "118.75"), positions)
        self.assertTrue(all(len(r) == 16 and r[1] == "3" for r in rows if r[0] == "61"))

        c.send(["16", "1"])
        frames = c.until("53")
        kinds = [f[0] for f in frames]
        self.assertEqual(kinds, ["3", "5", "3", "3", "5", "5", "3", "53"])
        orders = [f for f in frames if f[0] == "5"]
        # order id, symbol, order type, limit price, account, status (field 95)
        self.assertEqual([(o[1], o[3], o[15], o[16], o[20], o[94]) for o in orders], [
            ("11", "AAPL", "LMT", "150.25", "DU1234567", "Submitted"),
            ("12", "MSFT", "MKT", "0.0", "DU1234567", "PreSubmitted"),
            ("13", "NVDA", "STP", tws_gateway.UNSET_DOUBLE, "DU7654321", "PreSubmitted")])
        status = frames[0]
        self.assertEqual(status[1:4] + status[-1:], ["11", "PreSubmitted", "0", "0"])  # no version, mktCapPrice

        c.send(["62", "1", "9001", "All", ",".join(tws_gateway.SUMMARY_TAGS)])
        rows = c.until("64")
        self.assertEqual(rows[-1], ["64", "1", "9001"])
        tags = {(r[3], r[4]) for r in rows[:-1]}
        self.assertTrue({("DU1234567", t) for t in tws_gateway.SUMMARY_TAGS[:-1]} <= tags)
        self.assertEqual([r[5] for r in rows[:-1] if r[3] == "DU1234567" and r[4] == "RealizedPnL"],
                         ["-35.25", "4.50", "-30.40"])

        c.send(["92", "9002", "DU1234567", ""])
        self.assertEqual(c.read(), ["94", "9002", "125.5", "250.5", "-35.25"])
        pushed = [c.read() for _ in range(7)]
        self.assertEqual([p[0] for p in pushed], ["94", "3", "5", "11", "59", "4", "3"])

        c.send(["81", "9003", "aap"])
        f = c.read()
        self.assertEqual(f[:4], ["79", "9003", "2", "265598"])
        self.assertEqual(f[8:14], ["4", "CFD", "OPT", "IOPT", "WAR", "APPLE INC"])

        c.send(["9", "8", "9004", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "0", "", "", ""])
        details = c.until("52")
        self.assertEqual(details[0][1:4], ["9004", "AAPL", "STK"])
        self.assertEqual(details[0][12:14], ["265598", "0.01"])
        c.send(["9", "8", "9005", "0", "NOPE", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "0", "", "", ""])
        self.assertEqual(c.read()[:4], ["4", "2", "9005", "200"])

        c.send(["4", "1", "11", ""])
        self.assertEqual(c.read()[:3], ["3", "11", "Cancelled"])
        c.send(["3", "1001", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "", "", "BUY", "10",
                "LMT", "150", "", "GTC", "", "DU1234567"])
        c.send(["17", "1"])
        self.assertEqual(c.read()[0], "15")  # place order is logged, not answered
        c.close()
        placed = self.gw.requests(3)[0]["order"]
        self.assertEqual((placed["orderId"], placed["action"], placed["orderType"], placed["tif"],
                          placed["account"]), ("1001", "BUY", "LMT", "GTC", "DU1234567"))
        summary = self.gw.requests(62)[0]
        self.assertEqual(summary["fields"][3].split(","), tws_gateway.SUMMARY_TAGS)


class VersionGates(unittest.TestCase):
    def test_126_and_151_layouts(self):
        gw = Gateway("--version", "151")
        self.addCleanup(gw.close)
        c = Client(gw.port)  # offers up to 176, the gateway is older
        self.assertEqual(c.version, 151)
        c.send(["92", "1", "DU1234567", ""])
        self.assertEqual(c.read(), ["94", "1", "125.5", "250.5", "-35.25"])
        c.close()
        gw126 = Gateway("--scenario", "v126")
        self.addCleanup(gw126.close)
        c = Client(gw126.port)
        self.assertEqual(c.version, 126)
        c.send(["16", "1"])
        frames = c.until("53")
        self.assertEqual(frames[0][:4], ["3", "6", "11", "PreSubmitted"])  # order status with its version
        order = frames[1]
        self.assertEqual((order[1], order[2], order[95]), ("34", "11", "Submitted"))
        c.send(["92", "2", "DU1234567", ""])  # no P&L at 126: nothing comes
        c.send(["17", "1"])
        self.assertEqual(c.read()[0], "15")
        c.close()


class Faults(unittest.TestCase):
    def test_handshake_close_reset_oversize(self):
        gw = Gateway("--scenario", "handshake-close")
        self.addCleanup(gw.close)
        with self.assertRaises(EOFError):
            Client(gw.port)

        gw = Gateway("--fault", "reset@positions:2")
        self.addCleanup(gw.close)
        c = Client(gw.port)
        c.send(["61", "1"])
        self.assertEqual(c.read()[0], "61")
        self.assertEqual(c.read()[0], "61")
        with self.assertRaises((ConnectionResetError, EOFError)) as caught:
            c.read()
        self.assertIsInstance(caught.exception, ConnectionResetError)
        c.close()

        gw = Gateway("--scenario", "oversize")
        self.addCleanup(gw.close)
        c = Client(gw.port)
        c.send(["61", "1"])
        c.read()
        with self.assertRaises(ValueError):
            c.read()
        c.close()

    def test_close_after_pnl_and_empty_accounts(self):
        gw = Gateway("--close-after-pnl", "0.5", "--scenario", "no-accounts")
        self.addCleanup(gw.close)
        c = Client(gw.port)
        self.assertEqual(c.ready["15"], ["15", "1", ""])
        c.send(["92", "3", "DU1234567", ""])
        started = time.monotonic()
        with self.assertRaises(EOFError):
            while True:
                c.read()
        self.assertGreater(time.monotonic() - started, 0.4)
        c.close()

    def test_no_listener(self):
        port = tws_gateway.closed_port()
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port), timeout=2)


if __name__ == "__main__":
    unittest.main()
