#include "tws/decoder.hpp"

#include "tws/frame.hpp"

#include <cstdint>

namespace tws {
namespace {

using Decoded = std::expected<Message, DecodeFailure>;

// Where the request or order id sits (1-based), for routing a failure.
int target_field(int message_id, int v) {
    switch (message_id) {
        case in::kOrderStatus: return v >= version::kMarketCapPrice ? 2 : 3;
        case in::kError: return v >= version::kErrorTime ? 2 : 3;
        case in::kOpenOrder: return v >= version::kOrderContainer ? 2 : 3;
        case in::kContractData: return v >= version::kSizeRules ? 2 : 3;
        case in::kContractDataEnd:
        case in::kAccountSummary:
        case in::kAccountSummaryEnd: return 3;
        case in::kSymbolSamples:
        case in::kPnl: return 2;
        default: return 0;
    }
}

Decoded failure(std::string_view payload, int message_id, int v, const FieldReader& reader) {
    DecodeFailure out;
    out.message_id = message_id;
    out.text = "message " + std::to_string(message_id) + ": " + reader.error();
    if (const int at = target_field(message_id, v); at > 0) {
        FieldReader again(payload);
        again.skip(at - 1);
        const std::int32_t id = again.i32();
        if (again.ok()) out.target_id = id;
    }
    return std::unexpected(std::move(out));
}

// The version field that older layouts carry.
void skip_version_below(FieldReader& r, int v, int gate) {
    if (v < gate) r.skip(1);
}

ManagedAccounts read_managed_accounts(FieldReader& r) {
    r.skip(1);
    const auto list = r.raw();
    ManagedAccounts out;
    if (!list) return out;
    std::string_view rest = *list;
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        if (!piece.empty()) out.accounts.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

PositionRow read_position(FieldReader& r) {
    r.skip(1);
    PositionRow row;
    row.account = r.text();
    Contract& c = row.contract;
    c.con_id = r.i32();
    c.symbol = r.text();
    c.sec_type = r.text();
    c.last_trade_date = r.text();
    c.strike = r.opt_f64();
    c.right = r.text();
    c.multiplier = r.text();
    c.exchange = r.text();
    c.currency = r.text();
    c.local_symbol = r.text();
    c.trading_class = r.text();
    row.position = r.f64();
    row.avg_cost = r.f64();
    return row;
}

// Perm ids are 64-bit in newer gateways; one that does not fit reads as 0.
std::int32_t perm_id(FieldReader& r) {
    const std::int64_t value = r.i64();
    return value >= INT32_MIN && value <= INT32_MAX ? static_cast<std::int32_t>(value) : 0;
}

OrderStatus read_order_status(FieldReader& r, int v) {
    skip_version_below(r, v, version::kMarketCapPrice);
    OrderStatus s;
    s.order_id = r.i32();
    s.status = r.text();
    s.filled = r.f64();
    s.remaining = r.f64();
    s.avg_fill_price = r.f64();
    s.perm_id = perm_id(r);
    s.parent_id = r.opt_i32_or_zero();
    s.last_fill_price = r.f64();
    s.client_id = r.opt_i32_or_zero();
    s.why_held = r.text();
    if (v >= version::kMarketCapPrice) s.mkt_cap_price = r.f64();
    return s;
}

Notice read_notice(FieldReader& r, int v) {
    skip_version_below(r, v, version::kErrorTime);
    Notice n;
    n.id = r.i32();
    n.code = r.i32();
    n.message = r.text();
    // Some gateways leave this last text out; the notice stands without it.
    if (v >= version::kAdvancedOrderReject && !r.at_end()) n.advanced_order_reject_json = r.text();
    return n;
}

// Reads a count field; a negative count means none.
std::int64_t read_count(FieldReader& r) {
    const std::int64_t n = r.i64();
    return n > 0 ? n : 0;
}

OpenOrder read_open_order(FieldReader& r, int v) {
    skip_version_below(r, v, version::kOrderContainer);
    OpenOrder o;
    o.order_id = r.i32();
    Contract& c = o.contract;
    c.con_id = r.i32();
    c.symbol = r.text();
    c.sec_type = r.text();
    c.last_trade_date = r.text();
    c.strike = r.opt_f64();
    c.right = r.text();
    c.multiplier = r.text();
    c.exchange = r.text();
    c.currency = r.text();
    c.local_symbol = r.text();
    c.trading_class = r.text();

    Order& order = o.order;
    order.order_id = o.order_id;
    order.action = r.text();
    order.total_quantity = r.f64();
    order.order_type = r.text();
    order.lmt_price = r.opt_f64();
    order.aux_price = r.opt_f64();
    order.tif = r.text();
    r.skip(1);  // ocaGroup
    order.account = r.text();
    r.skip(2);  // openClose, origin
    order.order_ref = r.text();
    order.client_id = r.opt_i32_or_zero();
    order.perm_id = perm_id(r);
    order.outside_rth = r.boolean();
    // hidden, discretionaryAmt, goodAfterTime, sharesAllocation, faGroup, faMethod, faPercentage
    r.skip(7);
    if (v < version::kFaProfileDesupport) r.skip(1);
    if (v >= version::kModelsSupport) r.skip(1);
    // goodTillDate .. nbboPriceCap
    r.skip(22);
    order.parent_id = r.opt_i32_or_zero();
    r.skip(3);  // triggerMethod, volatility, volatilityType
    const auto delta_neutral_type = r.raw();
    r.skip(1);  // deltaNeutralAuxPrice
    if (delta_neutral_type && !delta_neutral_type->empty()) r.skip(8);
    // continuousUpdate, referencePriceType, trailStopPrice, trailingPercent,
    // basisPoints, basisPointsType, comboLegsDescrip
    r.skip(7);
    r.skip(read_count(r) * 8);  // combo legs
    r.skip(read_count(r));      // order combo legs
    r.skip(read_count(r) * 2);  // smart combo routing params
    r.skip(2);                  // scaleInitLevelSize, scaleSubsLevelSize
    if (const auto increment = r.opt_f64(); increment && *increment > 0.0) r.skip(7);
    if (const auto hedge_type = r.raw(); hedge_type && !hedge_type->empty()) r.skip(1);
    r.skip(4);  // optOutSmartRouting, clearingAccount, clearingIntent, notHeld
    if (r.boolean()) r.skip(3);  // delta-neutral contract
    if (const auto algo = r.raw(); algo && !algo->empty()) r.skip(read_count(r) * 2);
    r.skip(2);  // solicited, whatIf
    o.state.status = r.text();
    return o;
}

Execution read_execution(FieldReader& r, int v) {
    skip_version_below(r, v, version::kLastLiquidity);
    Execution e;
    e.req_id = r.i32();
    e.order_id = r.i32();
    r.skip(11);  // the contract
    e.exec_id = r.text();
    return e;
}

CommissionReport read_commission_report(FieldReader& r) {
    r.skip(1);
    CommissionReport c;
    c.exec_id = r.text();
    return c;
}

SummaryRowMessage read_summary_row(FieldReader& r) {
    r.skip(1);
    SummaryRowMessage m;
    m.req_id = r.i32();
    m.row.account = r.text();
    m.row.tag = r.text();
    m.row.value = r.text();
    m.row.currency = r.text();
    return m;
}

PnlMessage read_pnl(FieldReader& r, int v) {
    PnlMessage m;
    m.req_id = r.i32();
    m.update.daily_pnl = r.f64();
    if (v >= version::kUnrealizedPnl) m.update.unrealized_pnl = r.opt_f64();
    if (v >= version::kRealizedPnl) m.update.realized_pnl = r.opt_f64();
    return m;
}

SymbolSamplesMessage read_symbol_samples(FieldReader& r, int v) {
    SymbolSamplesMessage m;
    m.req_id = r.i32();
    const std::int32_t count = r.i32();
    if (count < 0) r.fail("negative count");
    for (std::int32_t i = 0; i < count && r.ok(); ++i) {
        ContractDescription d;
        d.contract.con_id = r.i32();
        d.contract.symbol = r.text();
        d.contract.sec_type = r.text();
        d.contract.primary_exchange = r.text();
        d.contract.currency = r.text();
        const std::int32_t derivatives = r.i32();
        if (derivatives < 0) r.fail("negative count");
        for (std::int32_t k = 0; k < derivatives && r.ok(); ++k) d.derivative_sec_types.push_back(r.text());
        if (v >= version::kBondIssuerId) {
            d.contract.description = r.text();
            d.contract.issuer_id = r.text();
        }
        if (r.ok()) m.descriptions.push_back(std::move(d));
    }
    return m;
}

ContractDataMessage read_contract_data(FieldReader& r, int v) {
    skip_version_below(r, v, version::kSizeRules);
    ContractDataMessage m;
    m.req_id = r.i32();
    ContractDetails& d = m.details;
    Contract& c = d.contract;
    c.symbol = r.text();
    c.sec_type = r.text();
    c.last_trade_date = r.text();
    c.strike = r.opt_f64();
    c.right = r.text();
    c.exchange = r.text();
    c.currency = r.text();
    c.local_symbol = r.text();
    d.market_name = r.text();
    c.trading_class = r.text();
    c.con_id = r.i32();
    d.min_tick = r.f64();
    if (v >= version::kMdSizeMultiplier && v < version::kSizeRules) r.skip(1);
    c.multiplier = r.text();
    r.skip(4);  // orderTypes, validExchanges, priceMagnifier, underConId
    d.long_name = r.text();
    c.primary_exchange = r.text();
    r.skip(5);  // contractMonth, industry, category, subcategory, timeZoneId
    if (const auto hours = r.raw(); hours && !hours->empty()) {
        std::vector<std::string> periods;
        std::string_view rest = *hours;
        while (true) {
            const auto semicolon = rest.find(';');
            periods.emplace_back(rest.substr(0, semicolon));
            if (semicolon == std::string_view::npos) break;
            rest.remove_prefix(semicolon + 1);
        }
        d.trading_hours = std::move(periods);
    }
    return m;
}

}  // namespace

std::expected<Message, DecodeFailure> decode_message(std::string_view payload, int v) {
    FieldReader r(payload);
    const std::int32_t id = r.i32();
    if (!r.ok()) return std::unexpected(DecodeFailure{0, std::nullopt, "message id: " + r.error()});

    Message message;
    switch (id) {
        case in::kOrderStatus: message = read_order_status(r, v); break;
        case in::kError: message = read_notice(r, v); break;
        case in::kOpenOrder: message = read_open_order(r, v); break;
        case in::kNextValidId:
            r.skip(1);
            message = NextValidId{r.i32()};
            break;
        case in::kContractData: message = read_contract_data(r, v); break;
        case in::kExecutionData: message = read_execution(r, v); break;
        case in::kManagedAccounts: message = read_managed_accounts(r); break;
        case in::kContractDataEnd:
            r.skip(1);
            message = ContractDataEndMessage{r.i32()};
            break;
        case in::kOpenOrderEnd: message = OpenOrdersEnd{}; break;
        case in::kCommissionReport: message = read_commission_report(r); break;
        case in::kPosition: message = read_position(r); break;
        case in::kPositionEnd: message = PositionsEnd{}; break;
        case in::kAccountSummary: message = read_summary_row(r); break;
        case in::kAccountSummaryEnd:
            r.skip(1);
            message = SummaryEndMessage{r.i32()};
            break;
        case in::kSymbolSamples: message = read_symbol_samples(r, v); break;
        case in::kPnl: message = read_pnl(r, v); break;
        default: return OtherMessage{id};
    }
    if (!r.ok()) return failure(payload, id, v, r);
    return message;
}

}  // namespace tws
