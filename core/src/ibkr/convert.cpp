/*
 * Converts the gateway's order, status, account and contract codes into the domain's words and
 * records. Most conversions look a code up in a small constant table and keep unknown codes as
 * they are, or mark them in a readable form. parse_complete_number accepts only text that is
 * wholly one decimal or special floating-point number.
 */
#include "ibkr/convert.hpp"

#include "text/number_parse.hpp"
#include "text/upper_case.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace tolvane::ibkr {
namespace {

// Both views point into string literals, so the tables below can be constexpr.
struct TextRow {
    std::string_view from;
    std::string_view to;
};

// Matching is exact and case-sensitive, so "STP LMT" must arrive with its single space.
constexpr std::array order_types{
    TextRow{"MKT", "MARKET"},
    TextRow{"LMT", "LIMIT"},
    TextRow{"STP", "STOP"},
    TextRow{"STP LMT", "STOP_LIMIT"},
};

// Several gateway statuses fold into one word: ApiPending, PendingSubmit and PreSubmitted all
// become PENDING.
constexpr std::array statuses{
    TextRow{"ApiPending", "PENDING"},  TextRow{"PendingSubmit", "PENDING"}, TextRow{"PreSubmitted", "PENDING"},
    TextRow{"Submitted", "WORKING"},   TextRow{"Filled", "FILLED"},         TextRow{"Cancelled", "CANCELLED"},
    TextRow{"ApiCancelled", "CANCELLED"}, TextRow{"Inactive", "REJECTED"},
};

constexpr std::array security_types{
    TextRow{"STK", "Stock"},     TextRow{"OPT", "Option"},        TextRow{"FUT", "Future"},
    TextRow{"IND", "Index"},     TextRow{"FOP", "FuturesOption"}, TextRow{"CASH", "ForexPair"},
    TextRow{"BAG", "Spread"},    TextRow{"WAR", "Warrant"},       TextRow{"BOND", "Bond"},
    TextRow{"CMDTY", "Commodity"}, TextRow{"NEWS", "News"},       TextRow{"FUND", "MutualFund"},
    TextRow{"CRYPTO", "Crypto"}, TextRow{"CFD", "CFD"},
};

// A linear scan in which the first matching row wins; it gives nullopt when no row matches.
template <std::size_t N>
std::optional<std::string_view> look_up(const std::array<TextRow, N>& table, std::string_view text) {
    for (const auto& row : table)
        if (row.from == text) return row.to;
    return std::nullopt;
}

std::string order_type_from_ibkr(std::string_view type) {
    // An unlisted type passes through unchanged, for example "TRAIL" stays "TRAIL".
    return std::string(look_up(order_types, type).value_or(type));
}

// The gateway's only codes besides these three all behave as a day order here.
std::string tif_from_ibkr(std::string_view tif) {
    if (tif == "GTC" || tif == "IOC" || tif == "GTD") return std::string(tif);
    return "DAY";
}

// SSHORT and SLONG are sells; an action outside the protocol's four is kept
// as received rather than guessed at.
std::string side_from_ibkr(std::string_view action) {
    if (action == "BUY") return "BUY";
    if (action == "SELL" || action == "SSHORT" || action == "SLONG") return "SELL";
    return std::string(action);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII only and independent of the locale; other bytes are returned as they are.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only text is folded, so lower_word must already be lowercase: "INF" matches "inf".
bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    return text.size() == lower_word.size() &&
           std::equal(text.begin(), text.end(), lower_word.begin(), [](char a, char b) { return lower_ascii(a) == b; });
}

}  // namespace

Order order_from_ibkr(const tws::OpenOrder& open_order, const tws::OrderStatus* status) {
    Order order;
    // The same numeric id serves as both orderId and orderChainId.
    const std::string id = std::to_string(open_order.order_id);
    order.account = open_order.order.account;
    order.orderId = id;
    order.type = order_type_from_ibkr(open_order.order.order_type);
    order.instrument = open_order.contract.symbol;
    // A separate status message, when given, takes precedence over the open order's own state.
    order.status = order_status_from_ibkr(status ? std::string_view(status->status) : open_order.state.status);
    order.side = side_from_ibkr(open_order.order.action);
    order.tif = tif_from_ibkr(open_order.order.tif);
    order.orderChainId = id;
    order.quantity = open_order.order.total_quantity;
    order.limitPrice = open_order.order.lmt_price;
    if (status) {
        // An average fill price of zero or less leaves averagePrice at its default.
        if (status->avg_fill_price > 0.0) order.averagePrice = status->avg_fill_price;
        order.filledQuantity = status->filled;
        order.remainingQuantity = status->remaining;
    }
    order.timeInForce = order.tif;
    return order;
}

std::string order_status_from_ibkr(std::string_view status) {
    if (auto word = look_up(statuses, status)) return std::string(*word);
    // An unlisted status is upper-cased: "Unknown" gives "UNKNOWN".
    return text::full_upper_case(status);
}

AccountInfo account_info_from_ibkr(std::string_view account_id) {
    AccountInfo info;
    info.id = std::string(account_id);
    info.name = info.id;
    // The currency is set to USD for every account, whatever the account id.
    info.currency = "USD";
    // "DU1234" is marked as paper and "U1234" is not.
    info.paper = account_id.starts_with("DU");
    return info;
}

std::string security_type_name(std::string_view code) {
    if (auto name = look_up(security_types, code)) return std::string(*name);
    std::string out = "Other(\"";
    for (const char c : code) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            constexpr char hex[] = "0123456789abcdef";
            out += "\\u{";
            if (byte >= 0x10) out += hex[byte >> 4];
            out += hex[byte & 0xf];
            out += '}';
        } else {
            out += c;
        }
    }
    out += "\")";
    return out;
}

std::optional<double> parse_complete_number(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // The sign is taken off first, so "-Infinity" gives negative infinity; the words match in any
    // case.
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_ignoring_case(body, "nan")) return negative ? -std::numeric_limits<double>::quiet_NaN()
                                                           : std::numeric_limits<double>::quiet_NaN();

    // Mantissa: digits [ '.' digits* ] | '.' digits+
    std::size_t i = 0;
    std::size_t int_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
    std::size_t frac_digits = 0;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
    }
    // A lone "." or empty text has no digits and is rejected, while "5." and ".5" are accepted.
    if (int_digits + frac_digits == 0) return std::nullopt;
    // An exponent needs at least one digit, so "1e" and "1e+" are rejected.
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
        const std::size_t first_digit = j;
        while (j < body.size() && is_digit(body[j])) ++j;
        if (j == first_digit) return std::nullopt;
        i = j;
    }
    // Any trailing character, whitespace included, rejects the text, as in "1.5x".
    if (i != body.size()) return std::nullopt;

    // Parses the unsigned body and puts the sign back afterwards, so "-2.5" gives -2.5.
    const auto value = tolvane::text::parse_double_nearest(body);
    if (!value) return std::nullopt;
    return negative ? -*value : *value;
}

}  // namespace tolvane::ibkr
