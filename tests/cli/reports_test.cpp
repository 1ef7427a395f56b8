/*
 * Checks the text that print_status, print_positions, print_orders and print_accounts write from a
 * BrokerState: headings, ? for missing values, fixed-width columns and two-decimal numbers. The
 * report helper runs a printer on a fresh string, so each test compares the whole output.
 */
#include "reports.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace tolvane;
using namespace tolvane::cli;

namespace {

// Accepts any callable taking (std::string&, const BrokerState&), so a printer function can be
// passed by name.
template <class F>
std::string report(F print, const BrokerState& state) {
    std::string out;
    print(out, state);
    return out;
}

// Builds an account with the fields the status and accounts reports read; trade types are absent
// unless given.
AccountInfo account(std::string id, std::optional<std::string> name, std::optional<bool> paper,
                    std::optional<std::vector<std::string>> types = std::nullopt) {
    AccountInfo a;
    a.id = std::move(id);
    a.name = std::move(name);
    a.paper = paper;
    a.trade_asset_types = std::move(types);
    return a;
}

}  // namespace

// Without an account or metrics, only the heading, a blank line and zero counts remain.
TEST(StatusReport, EmptyState) {
    EXPECT_EQ(report(print_status, BrokerState{}),
              "=== Account Status ===\n"
              "\n"
              "Positions: 0\n"
              "Orders:    0\n");
}

TEST(StatusReport, AccountAndMetrics) {
    BrokerState s;
    s.current_account = account("A1", "Main", true);
    // Currency prints only when set: the bare account below has no Currency line.
    s.current_account->currency = "USD";
    AccountMetrics m;
    m.equity = 1234.5;
    // -0.125 is an exact binary tie and rounds to the even -0.12; 0.375 likewise rounds to the
    // even 0.38.
    m.cashWithoutLoan = -0.125;
    // A value wider than its column is written in full and pushes past the alignment rather than
    // being cut.
    m.openPl = 123456789012.345;
    m.initialMargin = 0.375;
    m.dayNetPl = 9;  // not printed
    s.metrics = m;
    s.positions.resize(2);
    s.orders.resize(3);
    EXPECT_EQ(report(print_status, s),
              "=== Account Status ===\n"
              "Account:  A1 (Main)\n"
              "Type:     Paper\n"
              "Currency: USD\n"
              "\n"
              "--- Metrics ---\n"
              "Equity:               1234.50\n"
              "Cash Balance:           -0.12\n"
              "Open P&L:        123456789012.35\n"
              "Initial Margin:          0.38\n"
              "\n"
              "Positions: 2\n"
              "Orders:    3\n");

    BrokerState bare;
    // With no name the report shows (?), with no paper flag it shows Live, and metrics with no
    // values print only the Metrics heading.
    bare.current_account = account("A2", std::nullopt, std::nullopt);
    bare.metrics = AccountMetrics{};
    EXPECT_EQ(report(print_status, bare),
              "=== Account Status ===\n"
              "Account:  A2 (?)\n"
              "Type:     Live\n"
              "\n"
              "--- Metrics ---\n"
              "\n"
              "Positions: 0\n"
              "Orders:    0\n");
}

TEST(PositionsReport, Table) {
    BrokerState s;
    EXPECT_EQ(report(print_positions, s), "No open positions.\n");
    Position named;
    named.symbol = "AAPL";
    named.quantity = 10;
    // 1500.255 and 150.025 cannot be stored exactly, and their stored values round up to 1500.26
    // and 150.03.
    named.cost = 1500.255;
    named.costBasis = 150.025;
    Position coded;
    // Without a symbol, the position key's second part is shown; when that is missing too, the row
    // shows ?.
    coded.positionKey = PositionKey{"7", "PC-1"};
    // Quantities take one decimal: -2.25 is an exact tie and rounds to the even -2.2.
    coded.quantity = -2.25;
    Position unknown;
    unknown.positionKey = PositionKey{"8", std::nullopt};
    Position wide;
    // The next line is this symbol padded by characters rather than bytes, so the columns after it
    // line up with the other rows.
    wide.symbol = "\xc3\x85RSTA\xc3\x85LET";  // 9 characters, 11 bytes: padded by characters
    s.positions = {named, coded, unknown, wide};
    EXPECT_EQ(report(print_positions, s),
              "Symbol          Qty         Cost   Cost Basis\n"
              "----------------------------------------------\n"
              "AAPL           10.0      1500.26       150.03\n"
              "PC-1           -2.2         0.00         0.00\n"
              "?               0.0         0.00         0.00\n"
              "\xc3\x85RSTA\xc3\x85LET       0.0         0.00         0.00\n");
}

TEST(OrdersReport, Table) {
    BrokerState s;
    EXPECT_EQ(report(print_orders, s), "No pending orders.\n");
    Order full;
    full.instrument = "MSFT";
    full.side = "BUY";
    full.type = "LIMIT";
    full.status = "WORKING";
    OrderLeg first;
    first.quantity = 100;
    first.price = 412.5;
    OrderLeg second;
    second.quantity = 5;
    // With legs, the row shows the first leg's quantity and price, here 100.0 and 412.50; the
    // second leg is not shown.
    full.legs = std::vector<OrderLeg>{first, second};
    Order bare;
    Order long_symbol;
    // A 14-character symbol overflows its column and shifts the rest of the row to the right.
    long_symbol.instrument = "ABCDEFGHIJKLMN";
    long_symbol.legs = std::vector<OrderLeg>{};
    // Without legs the order's own figures stand; a leg that lacks one still shows zero.
    Order legless;
    legless.instrument = "IBM";
    legless.quantity = 25;
    legless.limitPrice = 10.5;
    // This is the same order with one leg that lacks a price: the leg's 5.0 replaces 25.0, and the
    // price shows 0.00 rather than 10.50.
    Order leg_without_price = legless;
    leg_without_price.legs = std::vector<OrderLeg>{second};
    s.orders = {full, bare, long_symbol, legless, leg_without_price};
    EXPECT_EQ(report(print_orders, s),
              "Symbol       Side     Type      Qty      Price     Status\n"
              "----------------------------------------------------------\n"
              "MSFT          BUY    LIMIT    100.0     412.50    WORKING\n"
              "?               ?        ?      0.0       0.00          ?\n"
              "ABCDEFGHIJKLMN      ?        ?      0.0       0.00          ?\n"
              "IBM             ?        ?     25.0      10.50          ?\n"
              "IBM             ?        ?      5.0       0.00          ?\n");
}

TEST(AccountsReport, MarksTheCurrentAccount) {
    BrokerState s;
    // With no accounts, only the heading prints.
    EXPECT_EQ(report(print_accounts, s), "=== Accounts ===\n");
    // Trade types follow Paper or Live, joined by commas; absent or empty types leave the space
    // after Live with nothing after it.
    s.accounts = {account("A1", std::nullopt, true, std::vector<std::string>{"STOCK", "ETF"}),
                  account("A10", "Live one", false), account("A2", "x", std::nullopt, std::vector<std::string>{})};
    EXPECT_EQ(report(print_accounts, s),
              "=== Accounts ===\n"
              "  A1 (?) - Paper STOCK, ETF\n"
              "  A10 (Live one) - Live \n"
              "  A2 (x) - Live \n");
    // Only A1 gets the trailing * for the current account, though A10 starts with the same
    // characters.
    s.current_account = account("A1", std::nullopt, true);
    EXPECT_EQ(report(print_accounts, s),
              "=== Accounts ===\n"
              "  A1 (?) - Paper STOCK, ETF *\n"
              "  A10 (Live one) - Live \n"
              "  A2 (x) - Live \n");
}

// Checks the two-decimal form through the Equity line. Exact binary ties go to even (0.125,
// 0.375), while values stored just below a tie go down (2.675 to 2.67, -1.005 to -1.00). Large
// values are written in full, and tiny negatives keep their sign.
TEST(Reports, NumbersRoundHalfEvenOnExactTies) {
    struct Case {
        double value;
        const char* two;
    };
    const Case cases[] = {{0.125, "0.12"}, {0.375, "0.38"}, {2.675, "2.67"}, {-1.005, "-1.00"},
                          {1e20, "100000000000000000000.00"}, {-0.001, "-0.00"}};
    for (const Case& c : cases) {
        BrokerState s;
        AccountMetrics m;
        m.equity = c.value;
        s.metrics = m;
        const std::string text = report(print_status, s);
        // The leading space anchors the match to the start of the number, so 0.12 cannot match
        // inside a longer figure such as 10.12.
        EXPECT_NE(text.find(std::string(" ") + c.two + "\n"), std::string::npos) << c.value << "\n" << text;
    }
}
