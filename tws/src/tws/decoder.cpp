/*
 * Turns one frame payload from the gateway into a typed Message, or into a DecodeFailure that
 * names the message kind and, where it can still be read, the request or order id the message
 * belonged to. decode_message reads the leading message id and hands the reader to decode_as,
 * which fills the matching alternative through one read_into overload. Each overload pulls fields
 * in wire order from a FieldReader, skips the ones the client does not keep, and switches layout
 * by server version v. Any reader error turns the whole result into a failure, and failure rereads
 * the payload from its start to recover the target id. Texts from newer gateways pass through
 * unescape.
 */
#include "tws/decoder.hpp"

#include "tws/frame.hpp"

#include <algorithm>
#include <cstdint>

namespace tws {
namespace {

using Decoded = std::expected<Message, DecodeFailure>;

// Where the request or order id sits (1-based), for routing a failure.
int target_field(int message_id, int v) {
    switch (message_id) {
        // Positions count the message id as field 1. Older layouts put a version field before the
        // id, so it sits one later: an order status below kMarketCapPrice holds its id at field 3.
        case in::kOrderStatus: return v >= version::kMarketCapPrice ? 2 : 3;
        case in::kError: return v >= version::kErrorTime ? 2 : 3;
        case in::kOpenOrder: return v >= version::kOrderContainer ? 2 : 3;
        case in::kContractData: return v >= version::kSizeRules ? 2 : 3;
        case in::kContractDataEnd:
        case in::kAccountSummary:
        case in::kAccountSummaryEnd: return 3;
        case in::kSymbolSamples:
        case in::kPnl: return 2;
        // 0 marks a kind that names no request, so failure sets no target id.
        default: return 0;
    }
}

Decoded failure(std::string_view payload, int message_id, int v, const FieldReader& reader) {
    DecodeFailure out;
    out.message_id = message_id;
    out.text = "message " + std::to_string(message_id) + ": " + reader.error();
    if (const int at = target_field(message_id, v); at > 0) {
        // A fresh reader is used because r may have stopped anywhere in the payload.
        FieldReader again(payload);
        // Skipping at - 1 fields passes the message id and any version field; for at == 2 only the
        // message id is skipped.
        again.skip(at - 1);
        const std::int32_t id = again.i32();
        // The target is set only when that field itself parsed as an integer.
        if (again.ok()) out.target_id = id;
    }
    return std::unexpected(std::move(out));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 for any other character, which makes escaped_unit reject the escape.
    return -1;
}

// The UTF-16 code unit of a "\uXXXX" escape at `at`, or -1 when none is there.
int escaped_unit(std::string_view text, std::size_t at) {
    // Six characters are needed: backslash, 'u' and four hex digits.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
        const int digit = hex_digit(text[k]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// Standard UTF-8: one byte below 0x80, two below 0x800, three below 0x10000, else four; the lead
// byte marks the length and each continuation byte carries six bits. Example: 0xE9 gives 0xC3
// 0xA9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Turns the gateway's \uXXXX escapes back into UTF-8, a surrogate pair into
// one character. A cut-short escape, a lone surrogate and NUL (which no field
// can hold) stay as written, so the result is as well-formed as the text was.
void unescape(std::string& text) {
    if (text.find("\\u") == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const int unit = escaped_unit(text, i);
        // A high surrogate is only joined when a low surrogate escape follows immediately.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = escaped_unit(text, i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                     (static_cast<char32_t>(low) - 0xDC00));
                // Consumes both six-character escapes.
                i += 12;
                continue;
            }
        } else if (unit > 0 && (unit < 0xDC00 || unit > 0xDFFF)) {
            append_utf8(out, static_cast<char32_t>(unit));
            i += 6;
            continue;
        }
        // Anything else, including the backslash of an escape left as written, is copied one byte
        // at a time.
        out += text[i++];
    }
    text = std::move(out);
}

// A text that the gateway escapes from server version 153.
void escaped_text(FieldReader& r, int v, std::string& out) {
    r.text(out);
    if (v >= version::kEscapedTexts) unescape(out);
}

// The version field that older layouts carry.
void skip_version_below(FieldReader& r, int v, int gate) {
    // Layouts below `gate` carry a version field at this point, which is skipped.
    if (v < gate) r.skip(1);
}

void read_into(FieldReader& r, int, ManagedAccounts& out) {
    r.skip(1);
    const auto list = r.raw();
    // When the field cannot be read, no accounts are added.
    if (!list) return;
    std::string_view rest = *list;
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        // Empty pieces are skipped: "A1,,A2," yields two accounts.
        if (!piece.empty()) out.accounts.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

// The contract as positions and open orders carry it.
void read_contract(FieldReader& r, Contract& c) {
    // Eleven fields in this fixed order.
    c.con_id = r.i32();
    r.text(c.symbol);
    r.text(c.sec_type);
    r.text(c.last_trade_date);
    c.strike = r.opt_f64();
    r.text(c.right);
    r.text(c.multiplier);
    r.text(c.exchange);
    r.text(c.currency);
    r.text(c.local_symbol);
    r.text(c.trading_class);
}

void read_into(FieldReader& r, int, PositionRow& row) {
    r.skip(1);
    r.text(row.account);
    read_contract(r, row.contract);
    row.position = r.f64();
    row.avg_cost = r.f64();
}

// Perm ids are 64-bit in newer gateways; one that does not fit reads as 0.
std::int32_t perm_id(FieldReader& r) {
    const std::int64_t value = r.i64();
    // An id outside the int32 range becomes 0 rather than being truncated.
    return value >= INT32_MIN && value <= INT32_MAX ? static_cast<std::int32_t>(value) : 0;
}

void read_into(FieldReader& r, int v, OrderStatus& s) {
    skip_version_below(r, v, version::kMarketCapPrice);
    s.order_id = r.i32();
    r.text(s.status);
    s.filled = r.f64();
    s.remaining = r.f64();
    s.avg_fill_price = r.f64();
    s.perm_id = perm_id(r);
    s.parent_id = r.opt_i32_or_zero();
    s.last_fill_price = r.f64();
    s.client_id = r.opt_i32_or_zero();
    r.text(s.why_held);
    // Only newer layouts, the ones without a version field, carry this last price.
    if (v >= version::kMarketCapPrice) s.mkt_cap_price = r.f64();
}

void read_into(FieldReader& r, int v, Notice& n) {
    skip_version_below(r, v, version::kErrorTime);
    n.id = r.i32();
    n.code = r.i32();
    escaped_text(r, v, n.message);
    // Some gateways leave this last text out; the notice stands without it.
    if (v >= version::kAdvancedOrderReject && !r.at_end()) escaped_text(r, v, n.advanced_order_reject_json);
}

// Reads a count field; a negative count means none. A frame holds at most
// 0xFFFFFF fields, so a larger count can only run out of fields: capping it
// keeps the multiples taken of it in range.
std::int64_t read_count(FieldReader& r) {
    const std::int64_t n = r.i64();
    // Example: -3 gives 0, 5 gives 5, and 2^40 is capped at 2^24.
    return n > 0 ? std::min<std::int64_t>(n, std::int64_t{1} << 24) : 0;
}

void read_into(FieldReader& r, int v, OpenOrder& o) {
    skip_version_below(r, v, version::kOrderContainer);
    o.order_id = r.i32();
    read_contract(r, o.contract);

    Order& order = o.order;
    // The order record repeats the message's order id.
    order.order_id = o.order_id;
    r.text(order.action);
    order.total_quantity = r.f64();
    r.text(order.order_type);
    order.lmt_price = r.opt_f64();
    order.aux_price = r.opt_f64();
    r.text(order.tif);
    r.skip(1);  // ocaGroup
    r.text(order.account);
    r.skip(2);  // openClose, origin
    r.text(order.order_ref);
    order.client_id = r.opt_i32_or_zero();
    order.perm_id = perm_id(r);
    order.outside_rth = r.boolean();
    // hidden, discretionaryAmt, goodAfterTime, sharesAllocation, faGroup, faMethod, faPercentage
    r.skip(7);
    // One field that only older layouts carry, then one that only newer layouts add.
    if (v < version::kFaProfileDesupport) r.skip(1);
    if (v >= version::kModelsSupport) r.skip(1);
    // goodTillDate .. nbboPriceCap
    r.skip(22);
    order.parent_id = r.opt_i32_or_zero();
    r.skip(3);  // triggerMethod, volatility, volatilityType
    // Read raw because whether eight more fields follow depends on it; the aux price field sits
    // between.
    const auto delta_neutral_type = r.raw();
    r.skip(1);  // deltaNeutralAuxPrice
    // An absent or empty type means those eight fields were not sent.
    if (delta_neutral_type && !delta_neutral_type->empty()) r.skip(8);
    // continuousUpdate, referencePriceType, trailStopPrice, trailingPercent,
    // basisPoints, basisPointsType, comboLegsDescrip
    r.skip(7);
    // Example: a count of 3 skips 24 fields; even the capped count of 2^24 times 8 stays far
    // inside int64.
    r.skip(read_count(r) * 8);  // combo legs
    r.skip(read_count(r));      // order combo legs
    r.skip(read_count(r) * 2);  // smart combo routing params
    r.skip(2);                  // scaleInitLevelSize, scaleSubsLevelSize
    // Seven more scale fields follow only when the price increment is positive.
    if (const auto increment = r.opt_f64(); increment && *increment > 0.0) r.skip(7);
    if (const auto hedge_type = r.raw(); hedge_type && !hedge_type->empty()) r.skip(1);
    r.skip(4);  // optOutSmartRouting, clearingAccount, clearingIntent, notHeld
    // True means three fields of a delta-neutral contract follow.
    if (r.boolean()) r.skip(3);  // delta-neutral contract
    // The parameter count follows only after a non-empty algo strategy, with two fields per
    // parameter.
    if (const auto algo = r.raw(); algo && !algo->empty()) r.skip(read_count(r) * 2);
    r.skip(2);  // solicited, whatIf
    // The status is the last field read; whatever follows in the frame is left unread.
    r.text(o.state.status);
}

void read_into(FieldReader& r, int v, Execution& e) {
    skip_version_below(r, v, version::kLastLiquidity);
    e.req_id = r.i32();
    e.order_id = r.i32();
    // The same eleven contract fields that read_contract reads, all skipped.
    r.skip(11);  // the contract
    r.text(e.exec_id);
}

void read_into(FieldReader& r, int, CommissionReport& c) {
    r.skip(1);
    r.text(c.exec_id);
}

void read_into(FieldReader& r, int, SummaryRowMessage& m) {
    r.skip(1);
    m.req_id = r.i32();
    r.text(m.row.account);
    r.text(m.row.tag);
    r.text(m.row.value);
    r.text(m.row.currency);
}

void read_into(FieldReader& r, int v, PnlMessage& m) {
    m.req_id = r.i32();
    m.update.daily_pnl = r.f64();
    if (v >= version::kUnrealizedPnl) m.update.unrealized_pnl = r.opt_f64();
    if (v >= version::kRealizedPnl) m.update.realized_pnl = r.opt_f64();
}

void read_into(FieldReader& r, int v, SymbolSamplesMessage& m) {
    m.req_id = r.i32();
    const std::int32_t count = r.i32();
    // A negative count fails the reader, and the loop's r.ok() test stops it before it starts.
    if (count < 0) r.fail("negative count");
    for (std::int32_t i = 0; i < count && r.ok(); ++i) {
        ContractDescription d;
        d.contract.con_id = r.i32();
        r.text(d.contract.symbol);
        r.text(d.contract.sec_type);
        r.text(d.contract.primary_exchange);
        r.text(d.contract.currency);
        const std::int32_t derivatives = r.i32();
        if (derivatives < 0) r.fail("negative count");
        // The r.ok() test ends the loop at the first error, so a cut-short frame cannot run on
        // through a huge count.
        for (std::int32_t k = 0; k < derivatives && r.ok(); ++k) d.derivative_sec_types.push_back(r.text());
        if (v >= version::kBondIssuerId) {
            escaped_text(r, v, d.contract.description);
            r.text(d.contract.issuer_id);
        }
        // A description that failed part way is not kept; decode_as then turns the whole message
        // into a failure anyway.
        if (r.ok()) m.descriptions.push_back(std::move(d));
    }
}

void read_into(FieldReader& r, int v, ContractDataMessage& m) {
    skip_version_below(r, v, version::kSizeRules);
    m.req_id = r.i32();
    ContractDetails& d = m.details;
    Contract& c = d.contract;
    r.text(c.symbol);
    r.text(c.sec_type);
    r.text(c.last_trade_date);
    c.strike = r.opt_f64();
    r.text(c.right);
    r.text(c.exchange);
    r.text(c.currency);
    r.text(c.local_symbol);
    r.text(d.market_name);
    r.text(c.trading_class);
    c.con_id = r.i32();
    d.min_tick = r.f64();
    // One field that only layouts between these two versions carry.
    if (v >= version::kMdSizeMultiplier && v < version::kSizeRules) r.skip(1);
    r.text(c.multiplier);
    r.skip(4);  // orderTypes, validExchanges, priceMagnifier, underConId
    escaped_text(r, v, d.long_name);
    r.text(c.primary_exchange);
    r.skip(5);  // contractMonth, industry, category, subcategory, timeZoneId
    // Split on ';' with empty periods kept: "a;;b" gives three entries. An absent or empty field
    // leaves trading_hours unset.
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
}

void read_into(FieldReader& r, int, NextValidId& m) {
    r.skip(1);
    m.order_id = r.i32();
}

void read_into(FieldReader& r, int, ContractDataEndMessage& m) {
    r.skip(1);
    m.req_id = r.i32();
}

void read_into(FieldReader& r, int, SummaryEndMessage& m) {
    r.skip(1);
    m.req_id = r.i32();
}

void read_into(FieldReader&, int, PositionsEnd&) {}
void read_into(FieldReader&, int, OpenOrdersEnd&) {}

// Builds the record in place inside the result: open orders are large.
template <class T>
Decoded decode_as(FieldReader& r, std::string_view payload, int id, int v) {
    // The T alternative is built directly inside the expected value.
    Decoded out(std::in_place, std::in_place_type<T>);
    read_into(r, v, std::get<T>(*out));
    // Any reader error replaces the whole record with a failure, and the fields read so far are
    // discarded.
    if (!r.ok()) out = failure(payload, id, v, r);
    return out;  // one named result: no copy of the record
}

}  // namespace

std::expected<Message, DecodeFailure> decode_message(std::string_view payload, int v) {
    FieldReader r(payload);
    const std::int32_t id = r.i32();
    // No id could be read, so the failure has message id 0 and no target id.
    if (!r.ok()) return std::unexpected(DecodeFailure{0, std::nullopt, "message id: " + r.error()});

    switch (id) {
        case in::kOrderStatus: return decode_as<OrderStatus>(r, payload, id, v);
        case in::kError: return decode_as<Notice>(r, payload, id, v);
        case in::kOpenOrder: return decode_as<OpenOrder>(r, payload, id, v);
        case in::kNextValidId: return decode_as<NextValidId>(r, payload, id, v);
        case in::kContractData: return decode_as<ContractDataMessage>(r, payload, id, v);
        case in::kExecutionData: return decode_as<Execution>(r, payload, id, v);
        case in::kManagedAccounts: return decode_as<ManagedAccounts>(r, payload, id, v);
        case in::kContractDataEnd: return decode_as<ContractDataEndMessage>(r, payload, id, v);
        case in::kOpenOrderEnd: return decode_as<OpenOrdersEnd>(r, payload, id, v);
        case in::kCommissionReport: return decode_as<CommissionReport>(r, payload, id, v);
        case in::kPosition: return decode_as<PositionRow>(r, payload, id, v);
        case in::kPositionEnd: return decode_as<PositionsEnd>(r, payload, id, v);
        case in::kAccountSummary: return decode_as<SummaryRowMessage>(r, payload, id, v);
        case in::kAccountSummaryEnd: return decode_as<SummaryEndMessage>(r, payload, id, v);
        case in::kSymbolSamples: return decode_as<SymbolSamplesMessage>(r, payload, id, v);
        case in::kPnl: return decode_as<PnlMessage>(r, payload, id, v);
        // Unknown kinds are no error: the payload past the id is not read.
        default: return OtherMessage{id};
    }
}

}  // namespace tws
