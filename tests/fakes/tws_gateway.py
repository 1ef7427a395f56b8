#!/usr/bin/python3
"""A simulated TWS / IB Gateway on 127.0.0.1 that speaks the TWS API socket
protocol, for whole-program tests, the client's own tests and benchmarks.
Python standard library only.

    tws_gateway.py [--port 0] [--port-file F] [--log F] [--scenario NAME]
                   [--script FILE.json] [--version V] [--close-after-pnl SECONDS]
                   [--fault KIND@TRIGGER[:N|:end]]
    tws_gateway.py --closed-port      prints a local port that nothing listens on

The chosen port is printed on stdout ("PORT <n>") once the gateway listens, and
written to --port-file when given. SIGTERM or SIGINT ends it. Every connection
is served on its own thread with its own negotiated version; scripted data is
the same for all connections.

Handshake
    The client's "API\\0" + "v<min>..<max>" (or "v<n>") is answered with
    min(--version, max) and a connection time. --version defaults to 176 and
    may not exceed 176 (the layouts above it are not simulated). After
    START_API (71) the gateway sends, in the script's "ready_order", NEXT_VALID_ID
    (9) and MANAGED_ACCTS (15), then the "startup_notices" (error messages with
    id -1). A client id listed in "client_ids_in_use" gets error 326 instead and
    the connection is closed. "version_answer" replaces the version answer
    with exactly those fields (bad answers: ["abc", "..."], ["176"]).

Requests and answers (everything is encoded for the negotiated version)
    17  managed accounts        -> 15 with the accounts joined by ","
    61  positions               -> 61 (version 3) per position, then 62
    64  cancel positions        -> nothing
    16  all open orders         -> the "open_orders" items in order, then 53
    62  account summary         -> 63 per "summary" row (with the request id), then 64
    63  cancel account summary  -> nothing
    92  P&L                     -> the "pnl_updates", then the "order_traffic"
                                   (each item may carry "delay" seconds, sent from a
                                   thread of its own); nothing below version 127
    93  cancel P&L              -> nothing
    81  matching symbols        -> 79 with the "symbols" whose symbol starts with the
                                   pattern (case-insensitive); nothing below 108
    9   contract details        -> 10 per "contract_details" entry of that symbol, then
                                   52; error 200 for an unknown symbol
    3   place order             -> logged; answered with an order status when
                                   "place_order_status" is set (e.g. "Submitted")
    4   cancel order            -> order status "cancel_status" (default "Cancelled")
                                   for that id, or error 10147 when "cancel_status" is
                                   "unknown", or nothing when it is null
    8   request ids             -> 9 with the next order id
    others                      -> logged, not answered
    Every request may instead be answered by an error: "errors" maps a request
    name (below) to [code, message]; the error carries the request id, or -1.
    Request names: accounts, positions, open_orders, summary, pnl, symbols,
    details, place_order, cancel_order.

Log (--log): one JSON object per line, each with "conn" (1, 2, ... per
connection) and "event":
    connect, disconnect                  {"peer": "127.0.0.1:p"} / {"reason": ...}
    handshake                            {"client": "v100..176", "server_version": 176}
                                         (the version answer is not logged as "sent")
    request                              {"msg": 62, "name": "summary", "fields": [...]}
        "fields" are the texts after the message id. START_API also has
        "client_id" (int); place order (3) has "order": {orderId, symbol, secType,
        exchange, currency, action, totalQuantity, orderType, lmtPrice, auxPrice,
        tif, account} read by position from the published request layout.
    sent                                 {"msg": 61, "fields": [...]} for every frame sent
    fault                                {"kind": ..., "at": ...}

Script (--script FILE, JSON; keys missing there come from the scenario, whose
keys come from "happy"; a null value removes data):
    version            the server version (as --version, which wins)
    accounts           ["DU1234567", "DU7654321"]; "accounts_text" overrides the
                       raw MANAGED_ACCTS text (e.g. "" or ",,")
    next_order_id      1001
    ready_order        "id_first" | "accounts_first"
    startup_notices    [[2104, "Market data farm connection is OK:usfarm"], ...]
    client_ids_in_use  [ids answered with error 326 and a close]
    positions          [{"account", "conId", "symbol", "secType"="STK", "exchange"="",
                         "currency"="USD", "position", "avgCost", ...}] or
                       {"fields": [... everything after "61","3" ...]}
    open_orders        items sent in order:
                       {"order": {...record...}, "before": [status...], "after": [status...]}
                       an order record: orderId, conId, symbol, action, totalQuantity,
                         orderType, lmtPrice, auxPrice, tif, account, clientId, permId,
                         status (the order state), parentId, secType, exchange, currency,
                         ocaGroup, orderRef, outsideRth
                       {"order": {"fields": [...]}} a literal open order: the fields
                         after the message id up to and including the order state's
                         status, in the layout of versions 145..176 (order id first);
                         the version field ("34", below 145) and the version-gated
                         fields after the status are added by the gateway
                       {"status": {...}}, {"error": [id, code, message]}, {"raw": [...]}
    order status       orderId, status, filled, remaining, avgFillPrice, permId,
                       parentId, lastFillPrice, clientId, whyHeld, mktCapPrice
    summary            [[account, tag, value, currency], ...] sent as they are for
                       every request, whatever tags it asks for
    pnl_updates        [{"daily", "unrealized", "realized", "delay"}]
    order_traffic      items: {"status": {...}}, {"open_order": {...record...}},
                       {"execution": {...}}, {"commission": {...}},
                       {"error": [id, code, message]}, {"raw": [...]}; each may have
                       "delay" (seconds before it is sent)
    symbols            [{"conId", "symbol", "secType", "primaryExchange", "currency",
                         "derivativeSecTypes": [...], "description", "issuerId"}]
    contract_details   {"AAPL": [{...}]} (symbol, conId, currency, multiplier, minTick,
                         longName, tradingHours, ... see contract_details_fields)
    place_order_status null | "Submitted" | ...
    cancel_status      "Cancelled" | "ApiCancelled" | "unknown" | null
    errors             {"summary": [321, "Error validating request"], ...}
    close_after_pnl    seconds after the P&L request at which the gateway closes
    fault              {"kind", "at", "after", "length"} (as --fault)
    later_answers      {"positions": {"after": 1, "answer": "silence" | "close" | [code, message]}}:
                       the first "after" requests of that name (default 1) are answered
                       as usual, later ones not at all, by closing the connection, or
                       by that error (with the request id, or -1); names: positions,
                       open_orders, summary, symbols, details
    version_answer     the fields of the version answer, sent instead of the real one
    withhold_end       request names (positions, open_orders, summary, details)
                       whose answers go out without their end marker
    trickle            [{"after": "ready" | a request name, "every": seconds,
                         "item": {...}}]: from the end of the handshake, or after
                       that request's answer, the item is sent every so often
                       until the connection ends. Items: those of order_traffic,
                       {"position": {...a positions entry...}} and
                       {"summary": [account, tag, value, currency]} (with the
                       summary request's id). A notice every N seconds:
                       {"after": "ready", "every": N, "item": {"error": [-1, 2104, "..."]}}

A {"raw": [...]} item is sent as one frame of exactly those fields (bad input:
short frames, wrong field counts, non-numeric numbers).
Below version 131 order statuses carry their version field ("6"), below 136
executions theirs ("10"), below 164 contract details theirs ("8").

Faults (--fault KIND@TRIGGER[:N] or "fault" in the script)
    KIND     close    close the connection (FIN)
             reset    send the first half of a frame, wait 0.3 s, then reset the
                      connection (SO_LINGER 0)
             silence  stop answering; keep the connection open until the client goes
             oversize send a frame header with length "length" (default 0x01000000)
                      and a few bytes after it
    TRIGGER  accept   right after accept (silence@accept: a silent gateway)
             handshake after the client's version text, before the version answer
             ready    after START_API, before NEXT_VALID_ID
             started  after the ready messages and the startup notices
                      (silence@started: silent after the handshake)
             a request name (positions, open_orders, summary, pnl, ...): while
             answering that request, after N answer frames (default 0); :end
             after the whole answer, its end marker included (close@positions:end)
    No listener: connect to closed_port() (also --closed-port).

Scenarios: happy (two paper accounts, positions incl. a short, a zero and one of
the other account, LMT/MKT/STP open orders with statuses before and after,
the full summary with ledger rows in USD, EUR and BASE, P&L updates and order
traffic), live (U1234567 first), no-accounts (""), commas-only (",,"),
no-data (accounts only), v151, v126, handshake-close, silent, reset-positions,
oversize, close-after-pnl (1 s), summary-error, client-id-in-use, bench (2
accounts, 50 positions, 30 open orders, the full summary, no delays).
"""

import argparse
import json
import os
import signal
import socket
import struct
import sys
import threading
import time

UNSET_DOUBLE = "1.7976931348623157E308"
UNSET_INT = "2147483647"
MAX_VERSION = 176
CONNECTION_TIME = "20250102 09:30:00 EST"
MAX_FRAME = 0xFFFFFF

SUMMARY_TAGS = [
    "AccountType", "NetLiquidation", "TotalCashValue", "SettledCash", "AccruedCash", "BuyingPower",
    "EquityWithLoanValue", "PreviousEquityWithLoanValue", "GrossPositionValue", "RegTEquity", "RegTMargin",
    "SMA", "InitMarginReq", "MaintMarginReq", "AvailableFunds", "ExcessLiquidity", "Cushion",
    "FullInitMarginReq", "FullMaintMarginReq", "FullAvailableFunds", "FullExcessLiquidity",
    "LookAheadNextChange", "LookAheadInitMarginReq", "LookAheadMaintMarginReq", "LookAheadAvailableFunds",
    "LookAheadExcessLiquidity", "HighestSeverity", "DayTradesRemaining", "Leverage", "$LEDGER:ALL",
]

REQUEST_NAMES = {
    71: "start_api", 17: "accounts", 61: "positions", 64: "cancel_positions", 16: "open_orders",
    62: "summary", 63: "cancel_summary", 92: "pnl", 93: "cancel_pnl", 81: "symbols", 9: "details",
    3: "place_order", 4: "cancel_order", 8: "ids",
}


def closed_port():
    """A local TCP port that nothing listens on (bound once, then released)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def text(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, float):
        return repr(value)
    return str(value)


# --- scenario data -------------------------------------------------------------

def summary_rows(account, net_liq, cash, ledger):
    values = {
        "AccountType": "INDIVIDUAL", "NetLiquidation": net_liq, "TotalCashValue": cash, "SettledCash": cash,
        "AccruedCash": "12.34", "BuyingPower": "394100.00", "EquityWithLoanValue": net_liq,
        "PreviousEquityWithLoanValue": "100950.10", "GrossPositionValue": "31250.00", "RegTEquity": net_liq,
        "RegTMargin": "15625.00", "SMA": "84210.55", "InitMarginReq": "9375.00", "MaintMarginReq": "7812.50",
        "AvailableFunds": "92147.40", "ExcessLiquidity": "93710.00", "Cushion": "0.923", "FullInitMarginReq":
        "9375.00", "FullMaintMarginReq": "7812.50", "FullAvailableFunds": "92147.40", "FullExcessLiquidity":
        "93710.00", "LookAheadNextChange": "0", "LookAheadInitMarginReq": "9375.00",
        "LookAheadMaintMarginReq": "7812.50", "LookAheadAvailableFunds": "92147.40",
        "LookAheadExcessLiquidity": "93710.00", "HighestSeverity": "0", "DayTradesRemaining": "-1",
        "Leverage": "0.31",
    }
    rows = [[account, tag, values[tag], "" if tag in ("AccountType", "Cushion", "HighestSeverity",
                                                       "DayTradesRemaining", "LookAheadNextChange",
                                                       "Leverage") else "USD"]
            for tag in SUMMARY_TAGS if tag in values]
    for currency, unrealized, realized in ledger:
        rows.append([account, "Currency", currency, currency])
        rows.append([account, "CashBalance", cash if currency in ("USD", "BASE") else "1500.00", currency])
        rows.append([account, "UnrealizedPnL", unrealized, currency])
        rows.append([account, "RealizedPnL", realized, currency])
    return rows


def order_record(order_id, perm_id, account, con_id, symbol, action, qty, order_type, lmt, aux, status,
                 tif="DAY", exchange="SMART", currency="USD"):
    return {"orderId": order_id, "permId": perm_id, "account": account, "conId": con_id, "symbol": symbol,
            "action": action, "totalQuantity": qty, "orderType": order_type, "lmtPrice": lmt, "auxPrice": aux,
            "status": status, "tif": tif, "exchange": exchange, "currency": currency, "clientId": 2001}


def status_record(order_id, status, filled, remaining, avg=0.0, perm_id=0, last=0.0):
    return {"orderId": order_id, "status": status, "filled": filled, "remaining": remaining,
            "avgFillPrice": avg, "permId": perm_id, "lastFillPrice": last, "clientId": 2001}


def happy_data():
    a, b = "DU1234567", "DU7654321"
    return {
        "accounts": [a, b],
        "next_order_id": 1001,
        "ready_order": "id_first",
        "startup_notices": [
            [2104, "Market data farm connection is OK:usfarm"],
            [2106, "HMDS data farm connection is OK:ushmds"],
            [2158, "Sec-def data farm connection is OK:secdefnj"],
        ],
        "client_ids_in_use": [],
        "positions": [
            {"account": a, "conId": 265598, "symbol": "AAPL", "exchange": "NASDAQ", "position": "100",
             "avgCost": "182.5"},
            {"account": a, "conId": 272093, "symbol": "MSFT", "exchange": "NASDAQ", "position": "-20",
             "avgCost": "420.1"},
            {"account": a, "conId": 76792991, "symbol": "TSLA", "exchange": "NASDAQ", "position": "0",
             "avgCost": "0"},
            {"account": b, "conId": 4815747, "symbol": "NVDA", "exchange": "NASDAQ", "position": "50",
             "avgCost": "118.75"},
            {"account": a, "conId": 756733, "symbol": "SPY", "exchange": "ARCA", "position": "12.5",
             "avgCost": "540.2"},
        ],
        "open_orders": [
            {"order": order_record(11, 900011, a, 265598, "AAPL", "BUY", "10", "LMT", "150.25", "0.0",
                                   "Submitted"),
             "before": [status_record(11, "PreSubmitted", "0", "10", perm_id=900011)],
             "after": [status_record(11, "Submitted", "0", "10", perm_id=900011)]},
            {"order": order_record(12, 900012, a, 272093, "MSFT", "SELL", "5", "MKT", "0.0", "0.0",
                                   "PreSubmitted", tif="GTC"),
             "before": [status_record(12, "Submitted", "2", "3", 421.5, 900012, 421.5)]},
            {"order": order_record(13, 900013, b, 4815747, "NVDA", "SELL", "25", "STP", UNSET_DOUBLE, "110.0",
                                   "PreSubmitted"),
             "after": [status_record(13, "PreSubmitted", "0", "25", perm_id=900013)]},
        ],
        "summary": summary_rows(a, "101234.56", "70000.00", [
            ("USD", "250.50", "-35.25"), ("EUR", "12.00", "4.50"), ("BASE", "263.70", "-30.40")])
        + summary_rows(b, "50500.00", "48000.00", [("BASE", "-80.00", "10.00")]),
        "pnl_updates": [
            {"daily": "125.5", "unrealized": "250.5", "realized": "-35.25"},
            {"daily": "130.0", "unrealized": "255.0", "realized": "-35.25", "delay": 0.2},
        ],
        "order_traffic": [
            {"status": status_record(11, "Submitted", "4", "6", 150.25, 900011, 150.25)},
            {"open_order": order_record(14, 900014, a, 756733, "SPY", "BUY", "1", "MKT", "0.0", "0.0",
                                        "Filled")},
            {"execution": {"orderId": 14, "conId": 756733, "symbol": "SPY", "execId": "0000e0d5.6789.01.01",
                           "time": "20250102 09:31:00", "account": a, "exchange": "ARCA", "side": "BOT",
                           "shares": "1", "price": "541.0", "permId": 900014, "cumQty": "1",
                           "avgPrice": "541.0"}},
            {"commission": {"execId": "0000e0d5.6789.01.01", "commission": "1.0", "currency": "USD"}},
            {"error": [14, 399, "Order Message:\nBUY 1 SPY ARCA\nWarning: your order will not be placed"]},
            {"status": status_record(14, "Filled", "1", "0", 541.0, 900014, 541.0)},
        ],
        "symbols": [
            {"conId": 265598, "symbol": "AAPL", "secType": "STK", "primaryExchange": "NASDAQ", "currency": "USD",
             "derivativeSecTypes": ["CFD", "OPT", "IOPT", "WAR"], "description": "APPLE INC", "issuerId": ""},
            {"conId": 38708077, "symbol": "AAPL", "secType": "STK", "primaryExchange": "MEXI",
             "currency": "MXN", "derivativeSecTypes": [], "description": "APPLE INC", "issuerId": ""},
            {"conId": 272093, "symbol": "MSFT", "secType": "STK", "primaryExchange": "NASDAQ", "currency": "USD",
             "derivativeSecTypes": ["OPT"], "description": "MICROSOFT CORP", "issuerId": ""},
            {"conId": 495512557, "symbol": "MSFTX", "secType": "XYZ", "primaryExchange": "", "currency": "USD",
             "derivativeSecTypes": [], "description": "", "issuerId": ""},
        ],
        "contract_details": {
            "AAPL": [{"symbol": "AAPL", "conId": 265598, "exchange": "SMART", "primaryExchange": "NASDAQ",
                      "currency": "USD", "minTick": "0.01", "multiplier": "", "longName": "APPLE INC",
                      "tradingHours": "20250102:0400-20250102:2000;20250103:0400-20250103:2000",
                      "liquidHours": "20250102:0930-20250102:1600;20250103:0930-20250103:1600",
                      "timeZoneId": "US/Eastern", "industry": "Technology"}],
        },
        "place_order_status": None,
        "cancel_status": "Cancelled",
        "errors": {},
        "close_after_pnl": None,
        "fault": None,
    }


def bench_data():
    accounts = ["DU1234567", "DU7654321"]
    symbols = ["AAPL", "MSFT", "NVDA", "AMZN", "GOOGL", "META", "TSLA", "AVGO", "JPM", "V"]
    positions = []
    for i in range(50):
        positions.append({"account": accounts[i % 2], "conId": 100000 + i, "symbol": symbols[i % 10] + str(i),
                          "exchange": "NASDAQ", "position": str((i - 10) * 7 or 3), "avgCost": "%.4f" % (10 + i * 1.5)})
    orders = []
    for i in range(30):
        kind = ("LMT", "MKT", "STP")[i % 3]
        lmt = {"LMT": "%.2f" % (100 + i), "MKT": "0.0", "STP": UNSET_DOUBLE}[kind]
        aux = "%.2f" % (90 + i) if kind == "STP" else "0.0"
        orders.append({"order": order_record(500 + i, 800500 + i, accounts[i % 2], 100000 + i, symbols[i % 10],
                                             "BUY" if i % 2 else "SELL", str(i + 1), kind, lmt, aux, "Submitted"),
                       "before": [status_record(500 + i, "Submitted", "0", str(i + 1), perm_id=800500 + i)]})
    data = happy_data()
    data.update({
        "accounts": accounts, "positions": positions, "open_orders": orders, "startup_notices": [],
        "summary": summary_rows(accounts[0], "101234.56", "70000.00", [("USD", "250.50", "-35.25"),
                                                                          ("BASE", "263.70", "-30.40")])
        + summary_rows(accounts[1], "50500.00", "48000.00", [("BASE", "-80.00", "10.00")]),
        "pnl_updates": [{"daily": "125.5", "unrealized": "250.5", "realized": "-35.25"}],
        "order_traffic": [],
    })
    return data


def _live():
    data = json.loads(json.dumps(happy_data()).replace("DU1234567", "U1234567"))
    return data


SCENARIOS = {
    "happy": lambda: {},
    "live": lambda: _live(),
    "no-accounts": lambda: {"accounts": [], "accounts_text": ""},
    "commas-only": lambda: {"accounts": [], "accounts_text": ",,"},
    "no-data": lambda: {"positions": [], "open_orders": [], "summary": [], "pnl_updates": [],
                        "order_traffic": []},
    "v151": lambda: {"version": 151},
    "v126": lambda: {"version": 126},
    "handshake-close": lambda: {"fault": {"kind": "close", "at": "handshake"}},
    "silent": lambda: {"fault": {"kind": "silence", "at": "accept"}},
    "reset-positions": lambda: {"fault": {"kind": "reset", "at": "positions", "after": 2}},
    "oversize": lambda: {"fault": {"kind": "oversize", "at": "positions", "after": 1}},
    "close-after-pnl": lambda: {"close_after_pnl": 1.0},
    "summary-error": lambda: {"errors": {"summary": [321, "Error validating request.-'bW' : cause - "
                                                          "Invalid account summary group"]}},
    "client-id-in-use": lambda: {"client_ids_in_use": [2001]},
    "bench": lambda: bench_data(),
}


def load_data(scenario, script_path):
    data = happy_data()
    data.update(SCENARIOS[scenario]())
    if script_path:
        with open(script_path, encoding="utf-8") as f:
            data.update(json.load(f))
    for key in ("positions", "open_orders", "summary", "pnl_updates", "order_traffic", "symbols",
                "startup_notices", "client_ids_in_use", "withhold_end", "trickle"):
        if data.get(key) is None:
            data[key] = []
    if data.get("contract_details") is None:
        data["contract_details"] = {}
    if data.get("errors") is None:
        data["errors"] = {}
    return data


def parse_fault(text):
    """KIND@TRIGGER[:N]"""
    kind, _, rest = text.partition("@")
    at, _, after = rest.partition(":")
    if kind not in ("close", "reset", "silence", "oversize") or not at or not (after in ("", "end") or after.isdigit()):
        raise argparse.ArgumentTypeError("fault must be KIND@TRIGGER[:N|:end]")
    return {"kind": kind, "at": at, "after": after if after == "end" else int(after or 0)}


# --- message encoders (fields after nothing: the message id comes first) -------------

def position_fields(p):
    if "fields" in p:
        return ["61", "3"] + [text(x) for x in p["fields"]]
    symbol = p.get("symbol", "")
    return ["61", "3", text(p.get("account")), text(p.get("conId", 0)), symbol, p.get("secType", "STK"),
            text(p.get("lastTradeDate", "")), text(p.get("strike", "0.0")), p.get("right", ""),
            text(p.get("multiplier", "")), p.get("exchange", ""), p.get("currency", "USD"),
            p.get("localSymbol", symbol), p.get("tradingClass", "NMS"),
            text(p.get("position", "0")), text(p.get("avgCost", "0"))]


def open_order_head(r):
    """The open-order fields after the message id up to the order state's status
    (layout of versions 145..176)."""
    if "fields" in r:
        return [text(x) for x in r["fields"]]
    symbol = r.get("symbol", "")
    g = lambda k, d="": text(r.get(k, d))  # noqa: E731
    head = [
        g("orderId"), g("conId", 0), symbol, g("secType", "STK"), g("lastTradeDate"), g("strike", "0.0"),
        g("right"), g("multiplier"), g("exchange", "SMART"), g("currency", "USD"), g("localSymbol", symbol),
        g("tradingClass", "NMS"), g("action"), g("totalQuantity"), g("orderType"), g("lmtPrice", "0.0"),
        g("auxPrice", "0.0"), g("tif", "DAY"), g("ocaGroup"), g("account"), g("openClose"), g("origin", 0),
        g("orderRef"), g("clientId", 0), g("permId", 0), g("outsideRth", "0"), g("hidden", "0"),
        g("discretionaryAmt", "0"), g("goodAfterTime"), "",  # sharesAllocation
        "", "", "", "",  # faGroup, faMethod, faPercentage, faProfile
        g("modelCode"), g("goodTillDate"), g("rule80A"), "", "",  # percentOffset, settlingFirm
        "0", "", "-1", "0",  # shortSaleSlot, designatedLocation, exemptCode, auctionStrategy
        "", "", "", "", "",  # startingPrice, stockRefPrice, delta, stockRangeLower, stockRangeUpper
        "", "0", "0", "0", "",  # displaySize, blockOrder, sweepToFill, allOrNone, minQty
        "3", "0", "0", "",  # ocaType, eTradeOnly, firmQuoteOnly, nbboPriceCap
        g("parentId", 0), "0", "", "0",  # parentId, triggerMethod, volatility, volatilityType
        "None", "",  # deltaNeutralOrderType, deltaNeutralAuxPrice
        "0", "", "", "", "", "0", "0", "",  # the eight delta-neutral fields
        "0", "0", g("trailStopPrice"), g("trailingPercent"), "", "",  # continuousUpdate .. basisPointsType
        "", "0", "0", "0",  # comboLegsDescrip, comboLegsCount, orderComboLegsCount, smartComboRoutingParams
        "", "", "",  # scaleInitLevelSize, scaleSubsLevelSize, scalePriceIncrement
        "", "0", "", "IB", "0",  # hedgeType, optOutSmartRouting, clearingAccount, clearingIntent, notHeld
        "0", "", "0", "0",  # deltaNeutralContract, algoStrategy, solicited, whatIf
        g("status"),
    ]
    return head


def open_order_fields(r, version):
    fields = ["5"]
    if version < 145:
        fields.append("34")
    fields += open_order_head(r)
    # the order state after its status
    if version >= 142:
        fields += [""] * 6  # margin before / change
    fields += ["", "", "", "", "", "", "", ""]  # margin after, commissions, commission currency, warning
    fields += ["0", "0"]  # randomizeSize, randomizePrice
    if version >= 102:
        fields += ["0"]  # conditions
        fields += ["", "", "", "", "", "", "", "0"]  # adjusted order fields
    if version >= 106:
        fields += ["", "", ""]  # soft dollar tier
    if version >= 111:
        fields += [""]  # cashQty
    if version >= 141:
        fields += ["0"]  # dontUseAutoPriceForHedge
    if version >= 145:
        fields += ["0"]  # isOmsContainer
    if version >= 148:
        fields += ["0"]  # discretionaryUpToLimitPrice
    if version >= 151:
        fields += ["0"]  # usePriceMgmtAlgo
    if version >= 158:
        fields += [UNSET_INT]  # duration
    if version >= 160:
        fields += [UNSET_INT]  # postToAts
    if version >= 162:
        fields += ["0"]  # autoCancelParent
    if version >= 170:
        fields += [UNSET_INT, UNSET_INT, UNSET_DOUBLE, UNSET_DOUBLE, UNSET_DOUBLE]
    return fields


def order_status_fields(s, version):
    fields = ["3"]
    if version < 131:
        fields.append("6")
    g = lambda k, d="": text(s.get(k, d))  # noqa: E731
    fields += [g("orderId"), g("status"), g("filled", "0"), g("remaining", "0"), g("avgFillPrice", "0"),
               g("permId", 0), g("parentId", 0), g("lastFillPrice", "0"), g("clientId", 0), g("whyHeld")]
    if version >= 131:
        fields.append(g("mktCapPrice", "0"))
    return fields


def error_fields(req_id, code, message, version):
    fields = ["4", "2", text(req_id), text(code), message]
    if version >= 166:
        fields.append("")
    return fields


def execution_fields(e, version):
    g = lambda k, d="": text(e.get(k, d))  # noqa: E731
    fields = ["11"]
    if version < 136:
        fields.append("10")
    symbol = e.get("symbol", "")
    fields += [g("reqId", -1), g("orderId"), g("conId", 0), symbol, g("secType", "STK"), g("lastTradeDate"),
               g("strike", "0.0"), g("right"), g("multiplier"), g("exchange", "SMART"), g("currency", "USD"),
               g("localSymbol", symbol), g("tradingClass", "NMS"), g("execId"), g("time"), g("account"),
               g("exchange", "SMART"), g("side"), g("shares"), g("price"), g("permId", 0), g("clientId", 2001),
               g("liquidation", 0), g("cumQty"), g("avgPrice"), g("orderRef"), g("evRule"), g("evMultiplier")]
    if version >= 103:
        fields.append(g("modelCode"))
    if version >= 136:
        fields.append(g("lastLiquidity", 1))
    return fields


def commission_fields(c):
    g = lambda k, d="": text(c.get(k, d))  # noqa: E731
    return ["59", "1", g("execId"), g("commission"), g("currency", "USD"), g("realizedPNL", UNSET_DOUBLE),
            g("yield", UNSET_DOUBLE), g("yieldRedemptionDate", "")]


def pnl_fields(req_id, u, version):
    fields = ["94", text(req_id), text(u.get("daily", ""))]
    if version >= 129:
        fields.append(text(u.get("unrealized", "")))
    if version >= 135:
        fields.append(text(u.get("realized", "")))
    return fields


def symbol_samples_fields(req_id, rows, version):
    fields = ["79", text(req_id), str(len(rows))]
    for r in rows:
        types = r.get("derivativeSecTypes", [])
        fields += [text(r.get("conId", 0)), r.get("symbol", ""), r.get("secType", "STK"),
                   r.get("primaryExchange", ""), r.get("currency", "USD"), str(len(types))] + list(types)
        if version >= 176:
            fields += [r.get("description", ""), r.get("issuerId", "")]
    return fields


def contract_details_fields(req_id, d, version):
    g = lambda k, dflt="": text(d.get(k, dflt))  # noqa: E731
    fields = ["10"]
    if version < 164:
        fields.append("8")
    symbol = d.get("symbol", "")
    fields += [text(req_id), symbol, g("secType", "STK"), g("lastTradeDate"), g("strike", "0"), g("right"),
               g("exchange", "SMART"), g("currency", "USD"), g("localSymbol", symbol), g("marketName", "NMS"),
               g("tradingClass", "NMS"), g("conId", 0), g("minTick", "0.01")]
    if 110 <= version < 164:
        fields.append("1")  # mdSizeMultiplier
    fields += [g("multiplier"), g("orderTypes", "ACTIVETIM,ADJUST,ALERT,LMT,MKT,STP"),
               g("validExchanges", "SMART,NASDAQ,ARCA"), g("priceMagnifier", 1), g("underConId", 0),
               g("longName"), g("primaryExchange"), g("contractMonth"), g("industry"), g("category"),
               g("subcategory"), g("timeZoneId", "US/Eastern"), g("tradingHours"), g("liquidHours"), g("evRule"),
               g("evMultiplier", "0"), "0"]  # secIdCount
    if version >= 121:
        fields.append("1")  # aggGroup
    if version >= 122:
        fields += ["", ""]  # underSymbol, underSecType
    if version >= 126:
        fields.append("26,26")  # marketRuleIds
    if version >= 134:
        fields.append("")  # realExpirationDate
    if version >= 152:
        fields.append("COMMON")  # stockType
    if version == 163:
        fields.append("0.0001")  # sizeMinTick
    if version >= 164:
        fields += ["0.0001", "0.0001", "100"]  # minSize, sizeIncrement, suggestedSizeIncrement
    return fields


def frame(fields):
    payload = b"".join(f.encode("utf-8") + b"\0" for f in fields)
    return struct.pack(">I", len(payload)) + payload


# --- the gateway --------------------------------------------------------------------

class Closed(Exception):
    pass


class Gateway:
    def __init__(self, args):
        self.data = load_data(args.scenario, args.script)
        self.version = args.version if args.version is not None else self.data.get("version", MAX_VERSION)
        if not 100 <= self.version <= MAX_VERSION:
            raise SystemExit("version must be within 100..%d" % MAX_VERSION)
        self.close_after_pnl = args.close_after_pnl if args.close_after_pnl is not None \
            else self.data.get("close_after_pnl")
        self.fault = args.fault or self.data.get("fault")
        self.log_lock = threading.Lock()
        self.log_file = open(args.log, "a", encoding="utf-8") if args.log else None
        self.conn_count = 0

    def log(self, entry):
        if self.log_file:
            with self.log_lock:
                self.log_file.write(json.dumps(entry) + "\n")
                self.log_file.flush()

    def serve(self, listener):
        # A signal may land on another thread; waking now and then lets the
        # main thread run its handler instead of sleeping in accept for ever.
        listener.settimeout(0.2)
        while True:
            try:
                sock, peer = listener.accept()
            except socket.timeout:
                continue
            sock.settimeout(None)
            # Answers go out as many small frames: without this each one waits for the peer's delayed ACK.
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.conn_count += 1
            conn = Connection(self, sock, self.conn_count, peer)
            threading.Thread(target=conn.run, daemon=True).start()


class Connection:
    def __init__(self, gateway, sock, number, peer):
        self.gw = gateway
        self.data = gateway.data
        self.sock = sock
        self.number = number
        self.peer = peer
        self.version = gateway.version
        self.send_lock = threading.Lock()
        self.buffer = b""
        self.closed = False
        self.next_order_id = int(self.data.get("next_order_id", 1))

    def log(self, event, **fields):
        entry = {"conn": self.number, "event": event}
        entry.update(fields)
        self.gw.log(entry)

    # --- low level

    def recv_exact(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Closed("client closed")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def read_frame(self):
        (length,) = struct.unpack(">I", self.recv_exact(4))
        if length == 0 or length > MAX_FRAME:
            raise Closed("bad frame length %d from client" % length)
        return self.recv_exact(length)

    def send(self, fields, log=True):
        if self.closed:
            raise Closed("closed")
        with self.send_lock:
            self.sock.sendall(frame(fields))
        if log:
            self.log("sent", msg=int(fields[0]), fields=fields[1:])

    def fault_at(self, at):
        fault = self.gw.fault
        return fault if fault and fault.get("at") == at else None

    def do_fault(self, fault, fields=None):
        """Carries out a fault; returns only for faults that leave the connection usable."""
        kind = fault["kind"]
        self.log("fault", kind=kind, at=fault.get("at"))
        if kind == "close":
            self.sock.shutdown(socket.SHUT_RDWR)
            raise Closed("fault close")
        if kind == "reset":
            payload = frame(fields or ["61", "3", "DU1234567", "265598", "AAPL", "STK"])
            with self.send_lock:
                self.sock.sendall(payload[:max(5, len(payload) // 2)])
                # a reset discards what the peer has not read yet: let it read the frames before
                time.sleep(0.3)
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.sock.close()
            self.closed = True
            raise Closed("fault reset")
        if kind == "oversize":
            length = int(fault.get("length", 0x01000000))
            with self.send_lock:
                self.sock.sendall(struct.pack(">I", length & 0xFFFFFFFF) + b"61\x003\x00DU1234567\x00")
            self.silence()
        if kind == "silence":
            self.silence()

    def silence(self):
        """Reads and drops everything until the client goes away."""
        while self.sock.recv(65536):
            pass
        raise Closed("client closed during silence")

    # --- connection lifecycle

    def run(self):
        self.log("connect", peer="%s:%d" % self.peer)
        reason = "client closed"
        try:
            self.handshake()
            while True:
                self.handle(self.read_frame())
        except Closed as e:
            reason = str(e)
        except OSError as e:
            reason = "socket error: %s" % e
        finally:
            self.closed = True
            try:
                self.sock.close()
            except OSError:
                pass
            self.log("disconnect", reason=reason)

    def handshake(self):
        fault = self.fault_at("accept")
        if fault:
            self.do_fault(fault)
        magic = self.recv_exact(4)
        if magic != b"API\0":
            raise Closed("bad magic %r" % magic)
        offer = self.read_frame().decode("utf-8", "replace")
        fault = self.fault_at("handshake")
        if fault:
            self.log("handshake", client=offer, server_version=None)
            self.do_fault(fault)
        versions = offer[1:].split("..") if offer.startswith("v") else []
        try:
            low, high = int(versions[0]), int(versions[-1])
        except (ValueError, IndexError):
            raise Closed("bad version offer %r" % offer)
        self.version = min(self.gw.version, high)
        self.log("handshake", client=offer, server_version=self.version)
        if self.version < low:
            raise Closed("no common version")
        answer = self.data.get("version_answer")
        # logged as the handshake
        self.send([text(x) for x in answer] if answer is not None else [str(self.version), CONNECTION_TIME], log=False)
        fields = self.read_frame().decode("utf-8", "replace").split("\0")[:-1]
        if not fields or fields[0] != "71":
            raise Closed("expected START_API, got %r" % fields[:1])
        client_id = int(fields[2]) if len(fields) > 2 and fields[2].lstrip("-").isdigit() else None
        self.log("request", msg=71, name="start_api", fields=fields[1:], client_id=client_id)
        if client_id in self.data["client_ids_in_use"]:
            self.send(error_fields(-1, 326, "Unable to connect as the client id is already in use. "
                                            "Retry with a unique client id.", self.version))
            self.sock.shutdown(socket.SHUT_RDWR)
            raise Closed("client id in use")
        fault = self.fault_at("ready")
        if fault:
            self.do_fault(fault)
        ids = ["9", "1", str(self.next_order_id)]
        accounts = ["15", "1", self.accounts_text()]
        for fields in ([accounts, ids] if self.data.get("ready_order") == "accounts_first" else [ids, accounts]):
            self.send(fields)
        for code, message in self.data["startup_notices"]:
            self.send(error_fields(-1, code, message, self.version))
        fault = self.fault_at("started")
        if fault:
            self.do_fault(fault)
        self.start_trickles("ready")

    def accounts_text(self):
        if self.data.get("accounts_text") is not None:
            return self.data["accounts_text"]
        return ",".join(self.data.get("accounts") or [])

    # --- requests

    def answer(self, name, frames, end=None, req_id=None):
        """Sends the answer frames of one request and its end marker (unless the
        script withholds it), honouring a fault at that request, then starts the
        trickles that follow it."""
        if end is not None and name not in self.data["withhold_end"]:
            frames = frames + [end]
        fault = self.fault_at(name)
        after = None
        if fault:
            after = len(frames) if fault.get("after") == "end" else int(fault.get("after", 0))
        for i, fields in enumerate(frames):
            if fault and i == after:
                self.do_fault(fault, fields)
                fault = None
            self.send(fields)
        if fault:
            self.do_fault(fault)
        self.start_trickles(name, req_id)

    def start_trickles(self, after, req_id=None):
        """One thread per "trickle" entry that follows `after`: the item every
        "every" seconds until the connection ends."""
        for entry in self.data["trickle"]:
            if entry.get("after") != after:
                continue
            fields = self.trickle_frame(entry["item"], req_id)
            every = float(entry.get("every", 1.0))

            def drip(fields=fields, every=every):
                try:
                    while True:
                        time.sleep(every)
                        self.send(fields)
                except (Closed, OSError):
                    pass

            threading.Thread(target=drip, daemon=True).start()

    def trickle_frame(self, item, req_id):
        if "position" in item:
            return position_fields(item["position"])
        if "summary" in item:
            return ["63", "1", text(req_id)] + [text(x) for x in item["summary"]]
        return self.traffic_frame(item)

    def scripted_error(self, name, req_id):
        err = self.data["errors"].get(name)
        if err:
            self.send(error_fields(req_id, err[0], err[1], self.version))
            return True
        return False

    def handle(self, payload):
        fields = payload.decode("utf-8", "replace").split("\0")
        if fields and fields[-1] == "":
            fields.pop()
        try:
            msg = int(fields[0])
        except (ValueError, IndexError):
            self.log("request", msg=None, name="garbage", fields=fields)
            return
        name = REQUEST_NAMES.get(msg, "other")
        entry = {"msg": msg, "name": name, "fields": fields[1:]}
        if msg == 3:
            entry["order"] = self.place_order_summary(fields)
        self.log("request", **entry)
        arg = lambda i: fields[i] if i < len(fields) else ""  # noqa: E731
        v = self.version
        if self.later_answer(name, {62: arg(2), 81: arg(1), 9: arg(2)}.get(msg, -1)):
            return
        if msg == 17:
            if not self.scripted_error(name, -1):
                self.answer(name, [["15", "1", self.accounts_text()]])
        elif msg == 61:
            if not self.scripted_error(name, -1):
                self.answer(name, [position_fields(p) for p in self.data["positions"]], end=["62", "1"])
        elif msg == 16:
            if not self.scripted_error(name, -1):
                self.answer(name, self.open_order_frames(), end=["53", "1"])
        elif msg == 62:
            req_id = arg(2)
            if not self.scripted_error(name, req_id):
                rows = [["63", "1", req_id] + [text(x) for x in row] for row in self.data["summary"]]
                self.answer(name, rows, end=["64", "1", req_id], req_id=req_id)
        elif msg == 92:
            if v < 127:
                return
            req_id = arg(1)
            if self.scripted_error(name, req_id):
                return
            self.answer(name, [])
            self.start_pushes(req_id)
        elif msg == 81:
            if v < 108:
                return
            req_id = arg(1)
            if not self.scripted_error(name, req_id):
                pattern = arg(2).upper()
                rows = [r for r in self.data["symbols"] if pattern and r.get("symbol", "").upper().startswith(pattern)]
                self.answer(name, [symbol_samples_fields(req_id, rows, v)])
        elif msg == 9:
            req_id = arg(2)
            if self.scripted_error(name, req_id):
                return
            details = self.data["contract_details"].get(arg(4))
            if not details:
                self.answer(name, [error_fields(req_id, 200, "No security definition has been found for "
                                                              "the request", v)])
            else:
                self.answer(name, [contract_details_fields(req_id, d, v) for d in details], end=["52", "1", req_id],
                            req_id=req_id)
        elif msg == 3:
            order_id = entry["order"]["orderId"]
            if self.scripted_error(name, order_id):
                return
            status = self.data.get("place_order_status")
            if status:
                qty = entry["order"]["totalQuantity"]
                self.answer(name, [order_status_fields(
                    {"orderId": order_id, "status": status, "filled": "0", "remaining": qty}, v)])
        elif msg == 4:
            order_id = arg(2)
            if self.scripted_error(name, order_id):
                return
            status = self.data.get("cancel_status")
            if status == "unknown":
                self.answer(name, [error_fields(order_id, 10147, "OrderId %s that needs to be cancelled is not "
                                                                 "found." % order_id, v)])
            elif status:
                self.answer(name, [order_status_fields({"orderId": order_id, "status": status, "filled": "0",
                                                        "remaining": "0"}, v)])
        elif msg == 8:
            self.send(["9", "1", str(self.next_order_id)])

    # --- later answers

    def later_answer(self, name, req_id):
        """Answers a request by its "later_answers" rule once the usual answers
        are used up; False when the request is to be answered as usual."""
        rule = self.data.get("later_answers", {}).get(name)
        if not rule:
            return False
        self.request_counts = getattr(self, "request_counts", {})
        self.request_counts[name] = self.request_counts.get(name, 0) + 1
        if self.request_counts[name] <= int(rule.get("after", 1)):
            return False
        answer = rule["answer"]
        if answer == "close":
            self.do_fault({"kind": "close", "at": name})
        if answer != "silence":
            self.send(error_fields(req_id, answer[0], answer[1], self.version))
        return True

    def place_order_summary(self, fields):
        rest = fields[1:]
        if self.version < 145 and rest:
            rest = rest[1:]  # the request's own version field
        names = ["orderId", "conId", "symbol", "secType", "lastTradeDate", "strike", "right", "multiplier",
                 "exchange", "primaryExchange", "currency", "localSymbol", "tradingClass", "secIdType", "secId",
                 "action", "totalQuantity", "orderType", "lmtPrice", "auxPrice", "tif", "ocaGroup", "account"]
        values = dict(zip(names, rest))
        keep = ["orderId", "symbol", "secType", "exchange", "currency", "action", "totalQuantity", "orderType",
                "lmtPrice", "auxPrice", "tif", "account"]
        return {k: values.get(k) for k in keep}

    def open_order_frames(self):
        frames = []
        for item in self.data["open_orders"]:
            if "order" in item:
                frames += [order_status_fields(s, self.version) for s in item.get("before", [])]
                frames.append(open_order_fields(item["order"], self.version))
                frames += [order_status_fields(s, self.version) for s in item.get("after", [])]
            else:
                frames.append(self.traffic_frame(item))
        return frames

    def traffic_frame(self, item):
        v = self.version
        if "status" in item:
            return order_status_fields(item["status"], v)
        if "open_order" in item:
            return open_order_fields(item["open_order"], v)
        if "execution" in item:
            return execution_fields(item["execution"], v)
        if "commission" in item:
            return commission_fields(item["commission"])
        if "error" in item:
            return error_fields(item["error"][0], item["error"][1], item["error"][2], v)
        if "raw" in item:
            return [text(x) for x in item["raw"]]
        raise ValueError("unknown item %r" % (item,))

    def start_pushes(self, req_id):
        items = [(u.get("delay", 0), pnl_fields(req_id, u, self.version)) for u in self.data["pnl_updates"]]
        items += [(t.get("delay", 0), self.traffic_frame(t)) for t in self.data["order_traffic"]]
        if self.gw.close_after_pnl is not None:
            timer = threading.Timer(float(self.gw.close_after_pnl), self.close_now)
            timer.daemon = True
            timer.start()

        def push():
            try:
                for delay, fields in items:
                    if delay:
                        time.sleep(float(delay))
                    self.send(fields)
            except (Closed, OSError):
                pass

        if all(not d for d, _ in items):
            push()
        else:
            threading.Thread(target=push, daemon=True).start()

    def close_now(self):
        if not self.closed:
            self.log("fault", kind="close", at="after_pnl")
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser(description="simulated TWS gateway")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    parser.add_argument("--scenario", default="happy", choices=sorted(SCENARIOS))
    parser.add_argument("--script")
    parser.add_argument("--version", type=int)
    parser.add_argument("--close-after-pnl", type=float)
    parser.add_argument("--fault", type=parse_fault)
    parser.add_argument("--closed-port", action="store_true")
    args = parser.parse_args()
    if args.closed_port:
        print(closed_port(), flush=True)
        return 0

    gateway = Gateway(args)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    port = listener.getsockname()[1]
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write(str(port))
        os.replace(args.port_file + ".tmp", args.port_file)
    print("PORT %d" % port, flush=True)

    def stop(*_):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        gateway.serve(listener)
    finally:
        listener.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
