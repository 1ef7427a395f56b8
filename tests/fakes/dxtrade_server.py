#!/usr/bin/python3
"""A simulated DXtrade web trading server on 127.0.0.1, for whole-program tests
and the demo.

One port serves the start page (with a CSRF token), the REST endpoints and the
Atmosphere WebSocket connector at /client/connector. Every HTTP request and
every client WebSocket message is appended to the log file as one JSON line.

    dxtrade_server.py [--port 0] [--port-file F] [--log F] [--scenario NAME]
                      [--username U] [--password P]

The chosen port is printed on stdout ("PORT <n>") once the server listens, and
written to --port-file when given.
"""

import argparse
import asyncio
import gzip
import json
import os
import signal
import socket
import struct
import sys
import uuid

from aiohttp import web, WSMsgType

import reply_encoding

CSRF_TOKEN = "c5f1e0d2-csrf-7a9b"
TRACKING_IDS = ["3f2c9a4e-1b7d-4c8e-9f60-2a5b7c9d0e1f", "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d"]

# Scenarios: what differs from the happy path.
SCENARIOS = {
    "happy": {},
    # Two accounts; the server starts on the first, the run asks for the second.
    "switch": {"accounts": ["DEMO-1", "DEMO-2"]},
    "live": {"paper": False},
    "paper-absent": {"paper": None},
    "no-account": {"no_current": True},
    # The account list names no account at all.
    "empty-accounts": {"no_current": True, "account_list": "empty"},
    "login-401": {"login": "401"},
    "login-string-true": {"login": "string-true"},
    "login-not-json": {"login": "not-json"},
    "switch-403": {"switch_status": 403},
    # The stream closes right after the switch: the settings write must fall back to REST.
    "close-after-switch": {"close_after_switch": True},
    "close-after-switch-rest-403": {"close_after_switch": True, "settings_status": 403},
    "ws-403": {"ws_status": 403},
    # The login POST is read and its connection dropped without an answer.
    "drop-login": {"drop_login": True},
    # The stream handshake is redirected first: N times along a path on this port,
    # or once to a second port that serves the stream without asking for a session.
    "ws-redirect-1": {"ws_redirects": 1},
    "ws-redirect-3": {"ws_redirects": 3},
    "ws-redirect-4": {"ws_redirects": 4},
    "ws-redirect-port": {"ws_redirects": 1, "ws_redirect_port": True},
    # User settings already hold the STOCK route: nothing is written.
    "route-set": {"route_set": True},
    # No default route known for the account: "SMART" is written.
    "no-routes": {"no_routes": True},
    # Faults. The stream handshake is read and the connection closed without an
    # answer, or after the first lines of the 101 answer.
    "ws-drop-handshake": {"ws_handshake": "drop"},
    "ws-cut-handshake": {"ws_handshake": "cut"},
    # Every stream ends after the tracking-id frame: with a close message, or by
    # closing the connection; or, after a frame with ACCOUNTS and the metrics
    # (before the positions), by closing or resetting the connection.
    "sync-close": {"sync_end": "close", "sync_sent": 0},
    "sync-drop": {"sync_end": "drop", "sync_sent": 0},
    "sync-drop-after-accounts": {"sync_end": "drop", "sync_sent": 2},
    "sync-reset-after-accounts": {"sync_end": "reset", "sync_sent": 2},
    # A close message in the settle after the accounts, before the positions and orders.
    "sync-close-after-accounts": {"sync_end": "close", "sync_sent": 2},
    # The frame after the account list sent as two messages, its POSITIONS envelope
    # cut just after its first byte, in its middle, or before its last byte.
    "split-start": {"split_positions": "start"},
    "split-middle": {"split_positions": "middle"},
    "split-end": {"split_positions": "end"},
    # The POSITIONS envelope of the synchronisation cannot be read: a quantity
    # beyond any double.
    "unreadable-positions": {"unreadable_positions": True},
    # Every stream sends all but the account list: and then stays open, or ends
    # with a close message.
    "no-account-list": {"account_list": "none"},
    "no-account-list-close": {"account_list": "none", "sync_end": "close", "sync_sent": 99},
    # The switch closes the stream's connection without a close message; with two
    # accounts, the handshake of the stream reopened for the second is dropped too.
    "drop-after-switch": {"drop_after_switch": True},
    "switch-drop-reopen": {"accounts": ["DEMO-1", "DEMO-2"], "drop_after_switch": True, "drop_reopen": True},
    # The switch breaks the stream: a reset, or a text message that is not UTF-8.
    "reset-after-switch": {"break_after_switch": "reset"},
    "bad-frame-after-switch": {"break_after_switch": "bad-frame"},
    # The history request answered 500, or its connection closed without an answer;
    # or answered while the stream is reset or sent a text message that is not
    # UTF-8; or answered with ORDERS that cannot be read.
    "history-500": {"history": "500"},
    "history-drop": {"history": "drop"},
    "history-reset": {"history": "reset"},
    "history-bad-frame": {"history": "bad-frame"},
    "history-unreadable": {"history": "unreadable"},
    # Accepts and then says nothing: to the start page, to the stream handshake,
    # or on every stream after the handshake.
    "silent-page": {"silent_page": True},
    "silent-ws": {"silent_ws": True},
    "silent-stream": {"silent_stream": True},
    # A start page of exactly the reply cap, one byte more, or gzip (chunked)
    # that expands beyond it; a login reply beyond the cap.
    "page-at-cap": {"page_size": 10485760},
    "page-over-cap": {"page_size": 10485761},
    "page-gzip-over-cap": {"page_size": 10485761, "page_gzip": True},
    "login-over-cap": {"login": "over-cap"},
    # A large account: one ORDERS message of the given size in bytes, in place of
    # the usual one after the account list, in a frame of its own before the account
    # list, or on the stream when the account is switched. 64 MiB is the client's
    # message limit.
    "orders-20mib": {"big_orders": 20 << 20, "big_orders_at": "after-accounts"},
    "orders-over-limit-after-accounts": {"big_orders": (64 << 20) + 1, "big_orders_at": "after-accounts"},
    "orders-over-limit-before-accounts": {"big_orders": (64 << 20) + 1, "big_orders_at": "before-accounts"},
    "orders-over-limit-on-switch": {"big_orders": (64 << 20) + 1, "big_orders_at": "switch"},
    # The start page and the login reply sent encoded; a start page labelled
    # brotli that is not.
    "encoded-gzip": {"reply_encoding": "gzip"},
    "encoded-br": {"reply_encoding": "br"},
    "encoded-zstd": {"reply_encoding": "zstd"},
    "page-br-broken": {"reply_encoding": "br", "broken_page": True},
    # Texts that would drive a terminal: an account id and name carrying OSC 52
    # (clipboard), OSC 0 (window title), CR, erase-line, BEL, DEL and a C1 CSI,
    # a name that forges a line of its own with a line feed and a tab, and a
    # refused switch whose body carries them too.
    "control-text": {"accounts": ["DEMO-\x1b]52;c;aGk=\x07\x1b]0;owned\x07\r\x1b[2K\x7f\u009b31m-1"],
                     "account_name": "Name\x1b]0;title\x07\r\x1b[2Kspoof\u0085\nType:\tPaper",
                     "switch_status": 403, "switch_body": "refused\x1b]0;t\x07\r\x1b[2K\u009d\n\tforged"},
}


def reset_connection(transport):
    """Closes with an RST: a linger time of zero drops the connection instead of ending it."""
    transport.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    transport.abort()


# A text message from the server (unmasked) whose payload is not UTF-8.
BAD_TEXT_FRAME = b"\x81\x02\xff\xfe"


def break_stream(transport, how):
    if how == "reset":
        reset_connection(transport)
    else:
        transport.write(BAD_TEXT_FRAME)


def split_at(text, envelope_text, where):
    """`text` cut inside `envelope_text`: after its first byte, in its middle, or
    before its last byte."""
    start = text.index(envelope_text)
    cut = start + {"start": 1, "middle": len(envelope_text) // 2, "end": len(envelope_text) - 1}[where]
    return text[:cut], text[cut:]


def frame(*messages):
    """Atmosphere with message-size tracking: "<length>|<message>", joined by "|"."""
    return "|".join("%d|%s" % (len(m), m) for m in messages)


def envelope(kind, body, account=None):
    message = {"type": kind, "body": body}
    if account is not None:
        message["accountId"] = account
    return json.dumps(message, separators=(",", ":"))


class Server:
    def __init__(self, args):
        self.args = args
        self.scenario = dict(SCENARIOS[args.scenario])
        self.accounts = self.scenario.get("accounts", ["DEMO-1"])
        self.current = None if self.scenario.get("no_current") else self.accounts[0]
        self.log_file = open(args.log, "a", encoding="utf-8") if args.log else None
        self.sockets = set()
        self.transports = {}  # each stream's connection, to drop it without a close message
        self.ws_count = 0
        self.other_port = None  # the second port, for redirects to another origin
        self.settings = {"DEFAULT_ORDER_ROUTE_%s STOCK" % a: "ARCA" for a in self.accounts} \
            if self.scenario.get("route_set") else {"CHART_THEME": "dark"}
        # Made before the server listens, so that a slow machine does not stretch the connect.
        self.big_orders_text = self.big_orders(self.current or self.accounts[0]) \
            if self.scenario.get("big_orders") else None

    # --- logging -------------------------------------------------------------

    def log(self, entry):
        if self.log_file:
            self.log_file.write(json.dumps(entry) + "\n")
            self.log_file.flush()

    async def log_request(self, request):
        body = await request.read()
        self.log({
            "kind": "http",
            "method": request.method,
            "path": request.path,
            "query": request.query_string,
            "headers": [[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers],
            "body": body.decode("utf-8", "replace"),
        })
        return body

    # --- account data --------------------------------------------------------

    def account(self, account_id):
        record = {"id": account_id, "accountCode": self.scenario.get("account_name", account_id), "cashType": "MARGIN",
                  "tradeAssetTypes": ["STOCK", "OPTION"], "currency": "USD"}
        paper = self.scenario.get("paper", True)
        if paper is not None:
            record["paperMoney"] = paper
        return record

    def sync_messages(self):
        current = self.current
        accounts = {"availableAccounts": [self.account(a) for a in self.accounts]}
        if current is not None:
            accounts["currentAccount"] = self.account(current)
        if self.scenario.get("account_list") == "empty":
            accounts["availableAccounts"] = []
        messages = [] if self.scenario.get("account_list") == "none" else [envelope("ACCOUNTS", accounts)]
        target = current or self.accounts[0]
        messages.append(envelope("ACCOUNT_METRICS", {"allMetrics": {
            "availableFunds": 98250.5, "openPl": 412.25, "equity": 101412.25, "initialMargin": 3100.0,
            "maintenanceMargin": 2400.0, "netLiquidation": 101412.25, "cashWithoutLoan": 95000.0,
            "stockBuyingPower": 196501.0, "settledFunds": 95000.0, "dayClosedPl": -35.5,
            "dayNetPl": 376.75, "dayOpenPl": 412.25}}, target))
        positions = envelope("POSITIONS", [
            {"uid": "P-1", "accountId": target, "positionKey": {"instrumentId": 1001, "positionCode": "AAPL-L"},
             "quantity": 100.0, "cost": 18250.0, "costBasis": 182.5, "openCost": 18250.0, "marginRate": 0.25,
             "time": 1765800000000, "modifiedTime": 1765800000000, "userLogin": "demo", "symbol": "AAPL"},
            {"uid": "P-2", "accountId": target, "positionKey": {"instrumentId": 1002, "positionCode": "MSFT-S"},
             "quantity": -20.0, "cost": -8400.0, "costBasis": 420.0, "openCost": -8400.0, "marginRate": 0.3,
             "time": 1765800000000, "modifiedTime": 1765800000000, "userLogin": "demo", "symbol": "MSFT"},
        ], target)
        if self.scenario.get("unreadable_positions"):
            positions = positions.replace('"quantity":100.0', '"quantity":1e400')
        messages.append(positions)
        if self.scenario.get("big_orders_at") == "after-accounts":
            messages.append(self.big_orders_text)
        else:
            messages.append(envelope("ORDERS", [self.order(target, "O-1", "BUY", 50, 175.0, "WORKING")], target))
        if not self.scenario.get("no_routes"):
            messages.append(envelope("ZEVU_DEFAULT_BROKERAGE_ROUTING",
                                     {"defaultRoutes": {a: {"STOCK": "NSDQ", "OPTION": "CBOE"} for a in self.accounts}}))
        messages.append(envelope("USER_SETTINGS", {"settings": dict(self.settings)}))
        messages.append(envelope("SHORT_LOCATE_DESTINATIONS", {"destinationCodes": ["LOCATE-A", "LOCATE-B"]}))
        return messages

    def big_orders(self, account):
        """An ORDERS envelope of at least the scenario's size, made from one order's
        text so that building it stays quick; distinct orders up to 32 MiB."""
        size = self.scenario["big_orders"]
        pieces = json.dumps(self.order(account, "B@", "BUY", 10, 175.0, "WORKING"), separators=(",", ":")).split("@")
        head = '{"type":"ORDERS","accountId":%s,"body":[' % json.dumps(account)
        tail = "]}"
        one = len("1000000".join(pieces)) + 1  # with a seven-digit id, and its comma
        count = (size - len(head) - len(tail)) // one + 1
        if size <= 32 << 20:
            orders = ",".join(str(i).join(pieces) for i in range(1000000, 1000000 + count))
        else:  # only ever refused for its size: one order repeated builds it far faster
            orders = ",".join(["1000000".join(pieces)] * count)
        text = head + orders + tail
        if len(text) < size:  # short of the size by a few bytes: pad inside the JSON
            text = head + orders + " " * (size - len(text)) + tail
        self.log({"kind": "big-orders", "count": count, "bytes": len(text)})
        return text

    @staticmethod
    def order(account, order_id, side, quantity, price, status):
        return {"account": account, "orderId": order_id, "orderCode": "C" + order_id, "version": 1,
                "clientOrderId": "cl-" + order_id, "legCount": 1, "type": "LIMIT", "instrument": "AAPL",
                "status": status, "finalStatus": status in ("FILLED", "CANCELLED", "REJECTED"), "side": side,
                "timeInForce": "DAY", "orderChainId": "CH-" + order_id, "quantity": quantity,
                "limitPrice": price, "filledQuantity": 0.0, "remainingQuantity": quantity,
                "legs": [{"instrument": "AAPL", "positionEffect": "OPENING", "price": price, "legRatio": 1.0,
                          "quantity": quantity, "filledQuantity": 0.0, "remainingQuantity": quantity}],
                "createdTime": 1765803600000, "modifiedTime": 1765803600000}

    # --- HTTP ----------------------------------------------------------------

    def csrf_ok(self, request):
        return request.headers.get("X-CSRF-Token") == CSRF_TOKEN

    async def start_page(self, request):
        await self.log_request(request)
        if self.scenario.get("silent_page"):
            await asyncio.sleep(3600)
        page = ("<!DOCTYPE html><html><head><title>DXtrade</title>"
                '<meta name="csrf" content="%s"></head><body>loading</body></html>' % CSRF_TOKEN)
        size = self.scenario.get("page_size")
        if size:
            page = page.replace("loading", "loading" + " " * (size - len(page.encode())))
        response = web.Response(text=page, content_type="text/html")
        if self.scenario.get("page_gzip"):
            response.body = gzip.compress(page.encode())
            response.headers["Content-Encoding"] = "gzip"
            response.enable_chunked_encoding()
        self.encode(response, broken=self.scenario.get("broken_page", False))
        response.headers.add("Set-Cookie", "JSESSIONID=start-%s; Path=/; HttpOnly" % uuid.uuid4().hex[:8])
        response.headers.add("Set-Cookie", "DXT_PREFS=p-%s; Path=/" % uuid.uuid4().hex[:10])
        return response

    def encode(self, response, broken=False):
        coding = self.scenario.get("reply_encoding")
        if coding:
            response.body = b"\xff\xff\xff\xff not brotli" if broken else reply_encoding.encode(response.body, coding)
            response.headers["Content-Encoding"] = coding

    async def login(self, request):
        body = await self.log_request(request)
        if self.scenario.get("drop_login"):
            request.transport.close()
            return web.Response(status=500)
        mode = self.scenario.get("login")
        if mode == "401":
            return web.json_response({"error": "invalid credentials"}, status=401,
                                     headers={"Set-Cookie": "FAILED=f-%s; Path=/" % uuid.uuid4().hex[:10]})
        if mode == "over-cap":
            padding = " " * 10485760
            return web.Response(text='{"loginInfoTO":{"successful":true}}' + padding, content_type="application/json")
        if mode == "not-json":
            return web.Response(text="<html><body>Service unavailable</body></html>", content_type="text/html")
        try:
            credentials = json.loads(body)
        except ValueError:
            credentials = {}
        ok = credentials.get("username") == self.args.username and credentials.get("password") == self.args.password
        if mode == "string-true":
            return web.json_response({"loginInfoTO": {"successful": "true", "userLogin": "demo"}})
        if not ok:
            return web.json_response({"loginInfoTO": {"successful": False, "reason": "bad credentials"}})
        response = web.json_response({"loginInfoTO": {"successful": True, "userLogin": self.args.username}})
        self.encode(response)
        response.headers.add("Set-Cookie", "DXSESSION=sess-%s; Path=/; HttpOnly; Secure" % uuid.uuid4().hex[:12])
        return response

    async def switch(self, request):
        await self.log_request(request)
        if not self.csrf_ok(request):
            return web.Response(status=403, text="CSRF token mismatch")
        status = self.scenario.get("switch_status")
        if status:
            return web.Response(status=status, text=self.scenario.get("switch_body", "account switch refused"))
        account = request.query.get("accountId", "")
        if account not in self.accounts:
            return web.Response(status=404, text="no such account")
        self.current = account
        for ws in list(self.sockets):
            if self.scenario.get("close_after_switch"):
                await ws.close()
            elif self.scenario.get("drop_after_switch"):
                self.transports[ws].close()
            elif self.scenario.get("break_after_switch"):
                break_stream(self.transports[ws], self.scenario["break_after_switch"])
            else:
                await ws.send_str(frame(envelope("ACCOUNT_SWITCHED", {"accountId": account})))
                if self.scenario.get("big_orders_at") == "switch":
                    asyncio.ensure_future(self.send_quietly(ws, frame(self.big_orders_text)))
        response = web.json_response({"accountId": account})
        response.headers.add("Set-Cookie", "DXACCOUNT=a-%s; Path=/" % uuid.uuid4().hex[:10])
        return response

    async def user_settings(self, request):
        body = await self.log_request(request)
        status = self.scenario.get("settings_status")
        if status:
            return web.Response(status=status, text="settings refused")
        if not self.csrf_ok(request):
            return web.Response(status=403, text="CSRF token mismatch")
        try:
            self.settings.update(json.loads(body).get("settings", {}))
        except (ValueError, AttributeError):
            return web.Response(status=400, text="bad settings")
        return web.json_response({"saved": True})

    async def history(self, request):
        await self.log_request(request)
        if not self.csrf_ok(request):
            return web.Response(status=403, text="CSRF token mismatch")
        account = self.current or self.accounts[0]
        orders = [self.order(account, "H-1", "BUY", 10, 180.25, "FILLED"),
                  self.order(account, "H-2", "SELL", 5, 190.0, "CANCELLED")]
        orders[0]["lastFillTime"] = 1765807200000
        mode = self.scenario.get("history")
        if mode == "500":
            return web.Response(status=500, text="history unavailable")
        if mode == "drop":
            request.transport.close()
            return web.Response(status=500)
        text = envelope("ORDERS", orders, account)
        if mode == "unreadable":
            text = text.replace('"quantity":10', '"quantity":1e400', 1)
        for ws in list(self.sockets):
            if mode in ("reset", "bad-frame"):
                break_stream(self.transports[ws], mode)
            else:
                await ws.send_str(frame(text))
        return web.json_response({})

    async def order_endpoint(self, request):
        await self.log_request(request)
        if not self.csrf_ok(request):
            return web.Response(status=403, text="CSRF token mismatch")
        if request.path.startswith("/api/prospectiveMetrics"):
            return web.json_response({"resultingBP": 190000.5, "estimatedBPEffect": -6500.0,
                                      "metrics": {"potentialDayTrader": False}})
        return web.json_response({"orderId": "O-%d" % (len(self.sockets) + 100), "status": "ACCEPTED"})

    async def fallback(self, request):
        await self.log_request(request)
        return web.Response(status=404, text="not found")

    # --- WebSocket -----------------------------------------------------------

    async def connector(self, request):
        await self.log_request(request)
        status = self.scenario.get("ws_status")
        if status:
            return web.Response(status=status, text="forbidden")
        on_other_port = request.transport.get_extra_info("sockname")[1] == self.other_port
        hop = int(request.match_info.get("hop", "0"))
        if not on_other_port and hop < self.scenario.get("ws_redirects", 0):
            query = request.rel_url.raw_query_string  # as sent, still percent-encoded
            if self.scenario.get("ws_redirect_port"):
                location = "ws://127.0.0.1:%d/client/connector?%s" % (self.other_port, query)
            else:
                location = "/client/redirected/%d?%s" % (hop + 1, query)
            return web.Response(status=302, headers={"Location": location})
        if not on_other_port and "DXSESSION=" not in request.headers.get("Cookie", ""):
            return web.Response(status=401, text="not logged in")
        if self.scenario.get("silent_ws"):
            await asyncio.sleep(3600)
        handshake = self.scenario.get("ws_handshake")
        if self.scenario.get("drop_reopen") and self.ws_count > 0:
            handshake = "drop"
        if handshake:
            if handshake == "cut":
                request.transport.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n")
            request.transport.close()
            return web.Response(status=500)
        ws = web.WebSocketResponse(autoping=True)
        await ws.prepare(request)
        if self.scenario.get("silent_stream"):
            self.ws_count += 1
            await asyncio.sleep(3600)
        tracking = TRACKING_IDS[self.ws_count % len(TRACKING_IDS)]
        self.ws_count += 1
        self.sockets.add(ws)
        self.transports[ws] = request.transport
        # The Atmosphere handshake: tracking id, heartbeat interval, padding.
        await ws.send_str(frame("%s|0|X|" % tracking))
        messages = self.sync_messages()
        sync_end = self.scenario.get("sync_end")
        if sync_end:
            if self.scenario["sync_sent"] > 0:
                await ws.send_str(frame(*messages[:self.scenario["sync_sent"]]))
            if sync_end == "close":
                await ws.close()
            elif sync_end == "reset":
                await asyncio.sleep(0.2)  # the frame is read before the reset comes
                reset_connection(request.transport)
            else:
                request.transport.close()
            self.sockets.discard(ws)
            return ws
        try:
            if self.scenario.get("big_orders_at") == "before-accounts":
                await ws.send_str(frame(self.big_orders_text))
            await ws.send_str(frame(*messages[:2]))
            rest = frame(*messages[2:])
            if self.scenario.get("split_positions"):
                for part in split_at(rest, messages[2], self.scenario["split_positions"]):
                    await ws.send_str(part)
                    await asyncio.sleep(0.05)
            else:
                await ws.send_str(rest)
        except ConnectionError:
            pass  # the client refused a message and went away
        heartbeat = asyncio.ensure_future(self.heartbeats(ws))
        try:
            async for message in ws:
                if message.type == WSMsgType.TEXT:
                    self.log({"kind": "ws-message", "data": message.data})
                    await self.on_client_message(ws, message.data)
                elif message.type in (WSMsgType.ERROR, WSMsgType.CLOSE):
                    break
        finally:
            heartbeat.cancel()
            self.sockets.discard(ws)
            self.transports.pop(ws, None)
            self.log({"kind": "ws-closed"})
        return ws

    @staticmethod
    async def send_quietly(ws, text):
        try:
            await ws.send_str(text)
        except (ConnectionError, RuntimeError):
            pass

    async def heartbeats(self, ws):
        try:
            while not ws.closed:
                await asyncio.sleep(1.0)
                await ws.send_str(frame("X"))
        except (asyncio.CancelledError, ConnectionError, RuntimeError):
            pass

    async def on_client_message(self, ws, data):
        try:
            message = json.loads(data)
        except ValueError:
            return
        if message.get("type") == "SAVE_USER_SETTINGS":
            self.settings.update(message.get("body", {}).get("settings", {}))
            await ws.send_str(frame(envelope("USER_SETTINGS", {"settings": dict(self.settings)})))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    parser.add_argument("--scenario", default="happy", choices=sorted(SCENARIOS))
    parser.add_argument("--username", default="demo")
    parser.add_argument("--password", default="demo-password")
    args = parser.parse_args()

    server = Server(args)
    app = web.Application()
    app.router.add_get("/", server.start_page)
    app.router.add_post("/api/auth/login", server.login)
    app.router.add_post("/api/accounts/switch", server.switch)
    app.router.add_put("/api/users/settings", server.user_settings)
    app.router.add_post("/api/orders/historyToOrders", server.history)
    app.router.add_post("/api/orders/single", server.order_endpoint)
    app.router.add_post("/api/prospectiveMetrics/orders/single", server.order_endpoint)
    app.router.add_delete("/api/orders/cancel", server.order_endpoint)
    app.router.add_post("/api/positions/close", server.order_endpoint)
    app.router.add_get("/client/connector", server.connector)
    app.router.add_get("/client/redirected/{hop}", server.connector)
    app.router.add_route("*", "/{tail:.*}", server.fallback)

    async def run():
        runner = web.AppRunner(app, access_log=None)
        await runner.setup()
        site = web.TCPSite(runner, "127.0.0.1", args.port)
        await site.start()
        port = site._server.sockets[0].getsockname()[1]
        if server.scenario.get("ws_redirect_port"):
            other = web.TCPSite(runner, "127.0.0.1", 0)
            await other.start()
            server.other_port = other._server.sockets[0].getsockname()[1]
        if args.port_file:
            with open(args.port_file + ".tmp", "w") as f:
                f.write(str(port))
            os.replace(args.port_file + ".tmp", args.port_file)
        print("PORT %d" % port, flush=True)
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, stop.set)
        await stop.wait()
        await runner.cleanup()

    asyncio.run(run())
    return 0


if __name__ == "__main__":
    sys.exit(main())
