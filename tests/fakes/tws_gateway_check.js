// Drives the npm TWS API client @stoqey/ib against the simulated gateway and
// compares what it decoded with the frames the gateway logged as sent.
//   node tws_gateway_check.js PORT GATEWAY_LOG
// Prints one line per message kind and exits 0 when everything agrees.
"use strict";

const fs = require("fs");
const { IBApi, EventName } = require("@stoqey/ib");

const [port, logPath] = process.argv.slice(2);
const TAGS = ["AccountType", "NetLiquidation", "TotalCashValue", "SettledCash", "AccruedCash", "BuyingPower",
  "EquityWithLoanValue", "PreviousEquityWithLoanValue", "GrossPositionValue", "RegTEquity", "RegTMargin", "SMA",
  "InitMarginReq", "MaintMarginReq", "AvailableFunds", "ExcessLiquidity", "Cushion", "FullInitMarginReq",
  "FullMaintMarginReq", "FullAvailableFunds", "FullExcessLiquidity", "LookAheadNextChange",
  "LookAheadInitMarginReq", "LookAheadMaintMarginReq", "LookAheadAvailableFunds", "LookAheadExcessLiquidity",
  "HighestSeverity", "DayTradesRemaining", "Leverage", "$LEDGER:ALL"].join(",");
const UNSET_DOUBLE = 1.7976931348623157e308;

const got = { 15: [], 61: [], 62: [], 63: [], 64: [], 5: [], 3: [], 53: [], 94: [], 11: [], 59: [], 79: [], 10: [],
  52: [], 4: [], notice: [] };
const framingErrors = [];

const ib = new IBApi({ host: "127.0.0.1", port: Number(port) });
let pnlAsked = false;
let finished = false;

ib.on(EventName.managedAccounts, (list) => got[15].push({ accounts: list }));
ib.on(EventName.position, (account, c, pos, avgCost) => got[61].push({
  account, conId: c.conId, symbol: c.symbol, secType: c.secType, exchange: c.exchange, currency: c.currency,
  localSymbol: c.localSymbol, tradingClass: c.tradingClass, pos, avgCost }));
ib.on(EventName.positionEnd, () => got[62].push({}));
ib.on(EventName.accountSummary, (reqId, account, tag, value, currency) =>
  got[63].push({ reqId, account, tag, value, currency }));
ib.on(EventName.accountSummaryEnd, (reqId) => got[64].push({ reqId }));
ib.on(EventName.openOrder, (orderId, c, o, s) => got[5].push({
  orderId, conId: c.conId, symbol: c.symbol, secType: c.secType, exchange: c.exchange, currency: c.currency,
  localSymbol: c.localSymbol, tradingClass: c.tradingClass, action: o.action, totalQuantity: o.totalQuantity,
  orderType: o.orderType, lmtPrice: o.lmtPrice, auxPrice: o.auxPrice, tif: o.tif, account: o.account,
  clientId: o.clientId, permId: o.permId, parentId: o.parentId, status: s.status }));
ib.on(EventName.orderStatus, (orderId, status, filled, remaining, avgFillPrice, permId, parentId, lastFillPrice,
  clientId, whyHeld, mktCapPrice) => got[3].push({ orderId, status, filled, remaining, avgFillPrice, permId,
  parentId, lastFillPrice, clientId, whyHeld, mktCapPrice }));
ib.on(EventName.openOrderEnd, () => {
  got[53].push({});
  if (!pnlAsked) {
    pnlAsked = true;
    ib.reqPnL(9002, "DU1234567", null);
  }
});
ib.on(EventName.pnl, (reqId, daily, unrealized, realized) => got[94].push({ reqId, daily, unrealized, realized }));
ib.on(EventName.execDetails, (reqId, c, e) => got[11].push({ reqId, orderId: e.orderId, conId: c.conId,
  symbol: c.symbol, execId: e.execId, account: e.acctNumber, side: e.side, shares: e.shares, price: e.price }));
ib.on(EventName.commissionReport, (r) => got[59].push({ execId: r.execId, commission: r.commission,
  currency: r.currency }));
ib.on(EventName.symbolSamples, (reqId, list) => got[79].push({ reqId, rows: list.map((d) => [d.contract.conId,
  d.contract.symbol, d.contract.secType, d.contract.primaryExch, d.contract.currency,
  d.derivativeSecTypes.join(","), d.contract.description])}));
ib.on(EventName.contractDetails, (reqId, d) => got[10].push({ reqId, symbol: d.contract.symbol,
  conId: d.contract.conId, currency: d.contract.currency, minTick: d.minTick, longName: d.longName,
  tradingHours: d.tradingHours, timeZoneId: d.timeZoneId }));
ib.on(EventName.contractDetailsEnd, (reqId) => got[52].push({ reqId }));
ib.on(EventName.info, (message, code) => got.notice.push({ code, message }));
ib.on(EventName.error, (err, code, reqId) => {
  const message = err && err.message ? err.message : String(err);
  if (/Decoding error|Underrun|unprocessed|No parser/.test(message)) framingErrors.push(message);
  else got[4].push({ id: reqId, code, message });
});
ib.on(EventName.nextValidId, () => {
  ib.reqManagedAccts();
  ib.reqPositions();
  ib.reqAccountSummary(9001, "All", TAGS);
  ib.reqMatchingSymbols(9003, "AAP");
  ib.reqContractDetails(9004, { symbol: "AAPL", secType: "STK", exchange: "SMART", currency: "USD" });
  ib.reqAllOpenOrders();
});

// --- what the gateway served, decoded by the published layouts ------------------------

const str = (x) => x;
const int = (x) => (x === "" ? 0 : parseInt(x, 10));
const dbl = (x) => { if (x === "") return 0; const v = parseFloat(x); return v === UNSET_DOUBLE ? undefined : v; };
const dblOpt = (x) => (x === "" ? undefined : dbl(x));
const dec = (x) => (x === "" ? undefined : parseFloat(x));

function served(sent, version) {
  const out = { 15: [], 61: [], 62: [], 63: [], 64: [], 5: [], 3: [], 53: [], 94: [], 11: [], 59: [], 79: [], 10: [],
    52: [], 4: [], notice: [] };
  for (const { msg, fields: f } of sent) {
    if (msg === 15) out[15].push({ accounts: f[1] });
    else if (msg === 61) out[61].push({ account: f[1], conId: int(f[2]), symbol: f[3], secType: f[4],
      exchange: f[9], currency: f[10], localSymbol: f[11], tradingClass: f[12], pos: dec(f[13]), avgCost: dbl(f[14]) });
    else if (msg === 62) out[62].push({});
    else if (msg === 63) out[63].push({ reqId: int(f[1]), account: f[2], tag: f[3], value: f[4], currency: f[5] });
    else if (msg === 64) out[64].push({ reqId: int(f[1]) });
    else if (msg === 5) {
      const o = version < 145 ? 1 : 0;
      const statusAt = f[o + 61] !== "" ? o + 93 : o + 85;
      out[5].push({ orderId: int(f[o]), conId: int(f[o + 1]), symbol: f[o + 2], secType: f[o + 3],
        exchange: f[o + 8], currency: f[o + 9], localSymbol: f[o + 10], tradingClass: f[o + 11], action: f[o + 12],
        totalQuantity: dec(f[o + 13]), orderType: f[o + 14], lmtPrice: dblOpt(f[o + 15]), auxPrice: dblOpt(f[o + 16]),
        tif: f[o + 17], account: f[o + 19], clientId: int(f[o + 23]), permId: int(f[o + 24]),
        parentId: int(f[o + 57]), status: f[statusAt] });
    } else if (msg === 3) {
      const o = version < 131 ? 1 : 0;
      out[3].push({ orderId: int(f[o]), status: f[o + 1], filled: dec(f[o + 2]), remaining: dec(f[o + 3]),
        avgFillPrice: dbl(f[o + 4]), permId: int(f[o + 5]), parentId: int(f[o + 6]), lastFillPrice: dbl(f[o + 7]),
        clientId: int(f[o + 8]), whyHeld: f[o + 9], mktCapPrice: version >= 131 ? dbl(f[o + 10]) : undefined });
    } else if (msg === 53) out[53].push({});
    else if (msg === 94) out[94].push({ reqId: int(f[0]), daily: dbl(f[1]),
      unrealized: version >= 129 ? dbl(f[2]) : undefined, realized: version >= 135 ? dbl(f[3]) : undefined });
    else if (msg === 11) {
      const o = version < 136 ? 1 : 0;
      out[11].push({ reqId: int(f[o]), orderId: int(f[o + 1]), conId: int(f[o + 2]), symbol: f[o + 3],
        execId: f[o + 13], account: f[o + 15], side: f[o + 17], shares: dec(f[o + 18]), price: dbl(f[o + 19]) });
    } else if (msg === 59) out[59].push({ execId: f[1], commission: dbl(f[2]), currency: f[3] });
    else if (msg === 79) {
      const rows = [];
      let i = 2;
      for (let n = 0; n < int(f[1]); n++) {
        const row = [int(f[i]), f[i + 1], f[i + 2], f[i + 3], f[i + 4]];
        const k = int(f[i + 5]);
        row.push(f.slice(i + 6, i + 6 + k).join(","));
        i += 6 + k;
        if (version >= 176) { row.push(f[i]); i += 2; } else row.push(undefined);
        rows.push(row);
      }
      out[79].push({ reqId: int(f[0]), rows });
    } else if (msg === 10) {
      const o = version < 164 ? 1 : 0;
      const m = version >= 110 && version < 164 ? 1 : 0;
      out[10].push({ reqId: int(f[o]), symbol: f[o + 1], conId: int(f[o + 11]), currency: f[o + 7],
        minTick: dbl(f[o + 12]), longName: f[o + m + 18], tradingHours: f[o + m + 25], timeZoneId: f[o + m + 24] });
    } else if (msg === 52) out[52].push({ reqId: int(f[1]) });
    else if (msg === 4) {
      if (f[1] === "-1") out.notice.push({ code: int(f[2]), message: f[3] });
      else out[4].push({ id: int(f[1]), code: int(f[2]), message: f[3] });
    }
  }
  return out;
}

function finish() {
  if (finished) return;
  finished = true;
  ib.disconnect();
  const log = fs.readFileSync(logPath, "utf8").split("\n").filter((l) => l.trim()).map((l) => JSON.parse(l));
  const hello = log.find((e) => e.event === "handshake");
  const version = hello.server_version;
  const want = served(log.filter((e) => e.event === "sent"), version);
  let ok = ib.serverVersion === version;
  console.log(`  server version: client ${ib.serverVersion}, gateway ${version}`);
  const names = { 15: "managed accounts", 61: "position", 62: "position end", 63: "summary row", 64: "summary end",
    5: "open order", 3: "order status", 53: "open orders end", 94: "P&L", 11: "execution", 59: "commission",
    79: "symbol samples", 10: "contract details", 52: "details end", 4: "error", notice: "notice" };
  for (const key of Object.keys(names)) {
    const a = JSON.stringify(got[key]);
    const b = JSON.stringify(want[key]);
    const same = a === b && want[key].length > 0;
    if (!same) ok = false;
    console.log(`  ${same ? "ok  " : "DIFF"} ${names[key]}: ${want[key].length} served, ${got[key].length} decoded`);
    if (!same) {
      for (let i = 0; i < Math.max(got[key].length, want[key].length); i++) {
        if (JSON.stringify(got[key][i]) !== JSON.stringify(want[key][i])) {
          console.log(`       first difference at ${i}:\n       served  ${JSON.stringify(want[key][i])}\n` +
            `       decoded ${JSON.stringify(got[key][i])}`);
          break;
        }
      }
    }
  }
  for (const message of framingErrors) {
    ok = false;
    console.log(`  FRAMING ${message}`);
  }
  setTimeout(() => process.exit(ok ? 0 : 1), 100);
}

function settled() {
  return got[62].length && got[64].length && got[53].length && got[52].length && got[79].length &&
    got[94].length >= 2 && got[59].length && got[3].some((s) => s.orderId === 14 && s.status === "Filled");
}

const poll = setInterval(() => {
  if (settled()) {
    clearInterval(poll);
    setTimeout(finish, 500);
  }
}, 100);
setTimeout(() => { console.log("  timed out waiting for the answers"); finish(); }, 20000);
ib.connect(7);
