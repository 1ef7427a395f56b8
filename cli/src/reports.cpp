/*
 * Renders the broker state as plain-text reports appended to a caller's string, so nothing here
 * writes to a stream. Tables are built row by row: row pads each cell to the width and alignment
 * of its entry in a fixed Column array. Numbers pass through fixed, which turns a missing value
 * into zero with the requested decimals. Every text that came from the server goes through shown,
 * or text_or_unknown when it may be absent, before it enters a line.
 */
#include "reports.hpp"

#include "output.hpp"
#include "text/utf8.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace tolvane::cli {
namespace {

enum class Align { Left, Right };

// Pads to `width` characters (code points, not bytes); longer values stay whole.
void cell(std::string& out, std::string_view value, std::size_t width, Align align) {
    // Counting code points keeps a column aligned when a value has multi-byte characters: "Zürich"
    // is 7 bytes but 6 characters, so in a width of 10 it gets 4 blanks.
    const std::size_t length = utf8_length(value);
    // Comparing first keeps the unsigned subtraction from wrapping when the value is wider than
    // its column.
    const std::size_t pad = length < width ? width - length : 0;
    if (align == Align::Right) out.append(pad, ' ');
    out.append(value);
    if (align == Align::Left) out.append(pad, ' ');
}

// Fixed-point with `decimals` digits, correctly rounded (exact ties to even).
std::string fixed(std::optional<double> value, int decimals) {
    // A missing value prints as zero with the requested decimals, for example 0.00 with two, not
    // as an empty cell.
    const double v = value.value_or(0.0);
    // NaN and the infinities are handled before to_chars, so their spelling is fixed here: NaN,
    // inf or -inf.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buffer[400];
    // to_chars does not depend on the C locale, so the decimal point is always a dot.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    (void)ec;  // 400 bytes hold every double with two decimals
    return std::string(buffer, end);
}

// One table column: its minimum width in code points and the side that gets the padding.
struct Column {
    std::size_t width;
    Align align;
};

// One table row: the cells padded to their columns, one blank between columns.
template <std::size_t N>
void row(std::string& out, const Column (&columns)[N], const std::array<std::string_view, N>& cells) {
    for (std::size_t i = 0; i < N; ++i) {
        // A single blank goes before every cell but the first, so nothing precedes the first
        // column.
        if (i) out += ' ';
        cell(out, cells[i], columns[i].width, columns[i].align);
    }
    out += '\n';
}

// Symbol is left-aligned and the three figures right-aligned, so their decimal points line up
// while the values fit their widths.
constexpr Column position_columns[] = {{10, Align::Left}, {8, Align::Right}, {12, Align::Right}, {12, Align::Right}};
constexpr Column order_columns[] = {{10, Align::Left}, {6, Align::Right},  {8, Align::Right},
                                    {8, Align::Right},  {10, Align::Right}, {10, Align::Right}};

// Every text below came from the server: on a terminal it draws no line or column.
std::string shown(std::string_view text) { return stdout_field(text); }

// An absent text shows as "?" so the row keeps all its columns.
std::string text_or_unknown(const std::optional<std::string>& text) {
    return text ? shown(*text) : std::string("?");
}

// A missing paper flag counts as false, so an account of unknown kind is shown as Live.
const char* paper_text(const std::optional<bool>& paper) {
    return paper.value_or(false) ? "Paper" : "Live";
}

// A metric the server did not send gets no line at all, unlike a table cell, where it would print
// as 0.00. A present one is its label, then the value right-aligned in 12 columns.
void metric_line(std::string& out, std::string_view label, const std::optional<double>& value) {
    if (!value) return;
    out += label;
    cell(out, fixed(value, 2), 12, Align::Right);
    out += '\n';
}

}  // namespace

// The account lines appear only when a current account is known, and the metrics block only when
// metrics are present. The position and order counts always close the report, 0 included.
void print_status(std::string& out, const BrokerState& state) {
    out += "=== Account Status ===\n";
    if (const auto& account = state.current_account) {
        out += "Account:  " + shown(account->id) + " (";
        out += text_or_unknown(account->name);
        out += ")\n";
        out += "Type:     ";
        out += paper_text(account->paper);
        out += '\n';
        if (account->currency) out += "Currency: " + shown(*account->currency) + '\n';
    }
    if (const auto& m = state.metrics) {
        out += "\n--- Metrics ---\n";
        metric_line(out, "Equity:          ", m->equity);
        metric_line(out, "Cash Balance:    ", m->cashWithoutLoan);
        metric_line(out, "Available Funds: ", m->availableFunds);
        metric_line(out, "Open P&L:        ", m->openPl);
        metric_line(out, "Initial Margin:  ", m->initialMargin);
    }
    out += "\nPositions: " + std::to_string(state.positions.size()) + '\n';
    out += "Orders:    " + std::to_string(state.orders.size()) + '\n';
}

void print_positions(std::string& out, const BrokerState& state) {
    if (state.positions.empty()) {
        out += "No open positions.\n";
        return;
    }
    row(out, position_columns, {"Symbol", "Qty", "Cost", "Cost Basis"});
    out.append(46, '-');
    out += '\n';
    for (const Position& p : state.positions) {
        // The symbol falls back to the position key's code, then to "?".
        std::string symbol = "?";
        if (p.symbol) {
            symbol = shown(*p.symbol);
        } else if (p.positionKey && p.positionKey->positionCode) {
            symbol = shown(*p.positionKey->positionCode);
        }
        // Quantity shows one decimal, cost and cost basis two; missing figures come out as 0.0 or
        // 0.00.
        const std::string qty = fixed(p.quantity, 1), cost = fixed(p.cost, 2), basis = fixed(p.costBasis, 2);
        row(out, position_columns, {symbol, qty, cost, basis});
    }
}

void print_orders(std::string& out, const BrokerState& state) {
    if (state.orders.empty()) {
        out += "No pending orders.\n";
        return;
    }
    row(out, order_columns, {"Symbol", "Side", "Type", "Qty", "Price", "Status"});
    out.append(58, '-');
    out += '\n';
    for (const Order& o : state.orders) {
        // An order without legs (every Interactive Brokers order) carries its
        // quantity and limit price on the order itself; zero would be a wrong figure.
        const OrderLeg* leg = o.legs && !o.legs->empty() ? &o.legs->front() : nullptr;
        // With legs, the first leg's quantity and price stand for the whole order and any further
        // legs are not shown.
        const std::string qty = fixed(leg ? leg->quantity : o.quantity, 1);
        const std::string price = fixed(leg ? leg->price : o.limitPrice, 2);
        const std::string instrument = text_or_unknown(o.instrument), side = text_or_unknown(o.side),
                          type = text_or_unknown(o.type), status = text_or_unknown(o.status);
        row(out, order_columns, {instrument, side, type, qty, price, status});
    }
}

void print_accounts(std::string& out, const BrokerState& state) {
    out += "=== Accounts ===\n";
    // The current id is looked up once; each listed account whose id matches it gets a trailing
    // asterisk.
    const std::optional<std::string> current = state.current_account_id();
    for (const AccountInfo& a : state.accounts) {
        out += "  " + shown(a.id) + " (";
        out += text_or_unknown(a.name);
        out += ") - ";
        out += paper_text(a.paper);
        out += ' ';
        // An account without asset types still keeps the blank written after Live or Paper.
        if (a.trade_asset_types) {
            for (std::size_t i = 0; i < a.trade_asset_types->size(); ++i) {
                if (i) out += ", ";
                out += shown((*a.trade_asset_types)[i]);
            }
        }
        if (current && *current == a.id) out += " *";
        out += '\n';
    }
}

}  // namespace tolvane::cli
