/*
 * Checks how the readers turn a stream of gateway items into a result plus a broken flag. It also
 * checks how whole and best-effort answers and account metrics are derived from those results.
 * Each reader pulls items from an ItemSource until the end marker for its request, and items after
 * that marker are ignored. An empty optional from the source means the stream stopped before its
 * marker, so the rows read so far come back flagged broken.
 */
#include "ibkr/fetch.hpp"

#include "support/tws_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

using namespace tolvane;
using namespace tolvane::ibkr;
using tws::testing::open_order;
using tws::testing::order_status;
using tws::testing::position_row;

namespace {

// Hands out the items in turn, then nothing (a stream that stopped).
template <class T>
ItemSource<T> items(std::deque<T> queue) {
    // The lambda owns its queue and is mutable, so each call removes the front item. Once the
    // queue is empty, every call returns nullopt, which the readers treat as a stream that stopped
    // without its end marker.
    return [queue = std::move(queue)]() mutable -> std::optional<T> {
        if (queue.empty()) return std::nullopt;
        T item = std::move(queue.front());
        queue.pop_front();
        return item;
    };
}

// Builds a summary row with USD as the currency unless another one is given.
tws::AccountSummaryRow summary(std::string account, std::string tag, std::string value, std::string currency = "USD") {
    return {std::move(account), std::move(tag), std::move(value), std::move(currency)};
}

}  // namespace

// The uid joins the account and the contract id with a dash, so a negative id gives a double dash.
// Here a quantity of -100 at an average of 50 yields a cost of 5000 and a cost basis of 50.
TEST(IbkrPositions, BuildsTheRecordFromARow) {
    Position expected;
    expected.uid = "DU1234567-765";
    expected.accountId = "DU1234567";
    expected.positionKey = PositionKey{"765", "AAPL"};
    expected.quantity = -100;
    expected.cost = 5000;
    expected.costBasis = 50;
    expected.symbol = "AAPL";
    EXPECT_EQ(position_from_ibkr(position_row("DU1234567", 765, "AAPL", -100, 50)), expected);

    const Position negative_id = position_from_ibkr(position_row("DU1234567", -3, "X", 1, 1));
    EXPECT_EQ(negative_id.uid, "DU1234567--3");
    EXPECT_EQ(negative_id.positionKey->instrumentId, "-3");
}

TEST(IbkrPositions, KeepsTheAccountsNonZeroRowsInOrderUntilTheEnd) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto positions = read_positions(items<tws::PositionItem>({
                                              position_row("DU1", 1, "A", 10, 1),
                                              position_row("DU2", 2, "B", 10, 1),   // another account
                                              position_row("du1", 3, "C", 10, 1),   // case matters
                                              position_row("DU1", 4, "D", 0.0, 1),  // flat
                                              position_row("DU1", 5, "E", -0.0, 1),
                                              position_row("DU1", 6, "F", nan, 1),  // not a zero
                                              position_row("DU1", 7, "G", -3, 2),
                                              tws::PositionsEnd{},
                                              position_row("DU1", 8, "H", 1, 1),  // after the end
                                          }),
                                          "DU1");
    std::vector<std::string> symbols;
    for (const auto& p : positions.items) symbols.push_back(*p.symbol);
    EXPECT_EQ(symbols, (std::vector<std::string>{"A", "F", "G"}));
    EXPECT_FALSE(positions.broken);
}

// Three rows with no end marker still come back, but they are flagged broken so callers can tell
// them from a complete list.
TEST(IbkrPositions, AnAnswerThatBreaksOffGivesTheRowsSoFarMarkedBroken) {
    const auto positions = read_positions(items<tws::PositionItem>({position_row("DU1", 1, "A", 1, 1),
                                                                    position_row("DU1", 2, "B", 1, 1),
                                                                    position_row("DU1", 3, "C", 1, 1)}),
                                          "DU1");
    EXPECT_EQ(positions.items.size(), 3u);
    EXPECT_TRUE(positions.broken);
    // An end with nothing before it is a whole answer: no positions.
    const auto none = read_positions(items<tws::PositionItem>({tws::PositionsEnd{}}), "DU1");
    EXPECT_TRUE(none.items.empty());
    EXPECT_FALSE(none.broken);
}

// Statuses are held by order id, and a later one replaces an earlier one. An order picks up its
// held status only if that status came before it, and the held status remains for a repeat of the
// same order. Notices are skipped, and orders are not filtered by account.
TEST(IbkrOpenOrders, StatusPairsOnlyWhenItArrivesFirst) {
    const auto answer = read_open_orders(items<tws::OpenOrderItem>({
        order_status(1, "Submitted", 0),
        order_status(1, "Filled", 5),  // the later status of an id wins
        open_order(1, {.account = "DU1"}),
        tws::Notice{1, 399, "a notice", ""},
        open_order(2, {.account = "DU2"}),  // another account stays in the list
        order_status(2, "Filled", 5),  // too late for order 2
        open_order(1, {.account = "DU1"}),  // sent twice: listed twice
        tws::OpenOrdersEnd{},
        open_order(3, {.account = "DU1"}),
    }));
    EXPECT_FALSE(answer.broken);
    const auto& orders = answer.items;
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[0].status, "FILLED");
    EXPECT_EQ(orders[0].filledQuantity, 5);
    EXPECT_EQ(orders[1].account, "DU2");
    // Order 2's status arrived after the order, so the order keeps the status converted from its
    // own state and has no filled quantity.
    EXPECT_EQ(orders[1].status, "PENDING");
    EXPECT_EQ(orders[1].filledQuantity, std::nullopt);
    // The repeated order 1 is converted again with the same held status, so both copies are equal.
    EXPECT_EQ(orders[2], orders[0]);
}

// A notice alone does not make an answer; the end marker does. A notice followed by the end marker
// is therefore a complete, empty list.
TEST(IbkrOpenOrders, AnAnswerWithoutItsEndIsMarkedBroken) {
    const auto cut = read_open_orders(items<tws::OpenOrderItem>({open_order(1, {.account = "DU1"})}));
    EXPECT_EQ(cut.items.size(), 1u);
    EXPECT_TRUE(cut.broken);
    const auto none = read_open_orders(items<tws::OpenOrderItem>({tws::Notice{-1, 2104, "farm OK", ""},
                                                                  tws::OpenOrdersEnd{}}));
    EXPECT_TRUE(none.items.empty());
    EXPECT_FALSE(none.broken);
}

// A row counts only for the exact account, and only when its value parses as a complete number.
// The leading space in " 5" therefore drops TotalCashValue, and n/a leaves the earlier
// NetLiquidation in place. Later rows of a tag overwrite earlier ones whatever their currency, so
// RealizedPnL ends as 3. NaN parses and is stored.
TEST(IbkrAccountSummary, RowsOfTheAccountWithNumbersFillTheMap) {
    const auto answer = read_summary(items<tws::AccountSummaryItem>({
                     summary("DU1", "AccountType", "INDIVIDUAL"),
                     summary("DU1", "NetLiquidation", "125000.50"),
                     summary("DU1", "NetLiquidation", "n/a"),  // not a number: the earlier value stays
                     summary("DU2", "AvailableFunds", "1"),
                     summary("du1", "AvailableFunds", "2"),
                     summary("DU1", "TotalCashValue", " 5"),
                     summary("DU1", "RealizedPnL", "1", "USD"),
                     summary("DU1", "RealizedPnL", "2", "EUR"),
                     summary("DU1", "RealizedPnL", "3", "BASE"),
                     summary("DU1", "Cushion", "1e3"),
                     summary("DU1", "SettledCash", "9"),
                     summary("DU1", "UnrealizedPnL", "NaN"),
                     tws::AccountSummaryEnd{},
                     summary("DU1", "BuyingPower", "7"),
                 }),
                 "DU1");
    EXPECT_FALSE(answer.broken);
    const SummaryValues& values = answer.items;
    // The five surviving tags are NetLiquidation, RealizedPnL, Cushion, SettledCash and
    // UnrealizedPnL; BuyingPower came after the end marker.
    EXPECT_EQ(values.size(), 5u);
    EXPECT_EQ(values.at("NetLiquidation"), 125000.5);
    EXPECT_EQ(values.at("RealizedPnL"), 3);
    EXPECT_EQ(values.at("Cushion"), 1000);
    EXPECT_TRUE(std::isnan(values.at("UnrealizedPnL")));
}

// A stream that stops early keeps its numeric rows and is flagged broken. A complete answer with
// no numeric row for the account gives an empty map and therefore no metrics.
TEST(IbkrAccountSummary, RowsBeforeAStopStandMarkedBroken) {
    // The gateway's error answer, a lost connection: the stream ends early.
    const auto answer = read_summary(items<tws::AccountSummaryItem>({summary("DU1", "NetLiquidation", "1")}), "DU1");
    EXPECT_EQ(answer.items, (SummaryValues{{"NetLiquidation", 1}}));
    EXPECT_TRUE(answer.broken);
    // Ended, with no numeric row of the account: a whole answer without metrics.
    const auto none = read_summary(items<tws::AccountSummaryItem>({summary("DU1", "AccountType", "INDIVIDUAL"),
                                                                   summary("DU2", "NetLiquidation", "5"),
                                                                   tws::AccountSummaryEnd{}}),
                                   "DU1");
    EXPECT_FALSE(none.broken);
    EXPECT_EQ(metrics_from_summary(none.items), std::nullopt);
}

// whole_answer accepts only a complete answer and otherwise returns the error message.
// usable_answer also keeps rows that came before a lost connection. It does not keep rows cut off
// by an error built with true as its second value, as the silent case is here. A refused request
// fails both ways.
TEST(IbkrFetch, WholeAndBestEffortTakeOneAnswerTwoWays) {
    using Rows = std::vector<int>;
    const tws::Error lost{"connection to the gateway lost: connection reset"};
    const tws::Error silent{"no answer from the gateway within 30 s", true};
    struct Case {
        const char* name;
        Asked<Rows> asked;
        std::expected<Rows, std::string> whole;
        std::expected<Rows, std::string> usable;
    };
    const Case cases[] = {
        {"complete", Answer<Rows>{{1, 2}, {}}, Rows{1, 2}, Rows{1, 2}},
        {"complete and empty", Answer<Rows>{}, Rows{}, Rows{}},
        {"request refused", std::unexpected(tws::Error{"not connected: gone"}), std::unexpected("not connected: gone"),
         std::unexpected("not connected: gone")},
        // Best effort keeps what arrived before a break, never rows cut off by silence.
        {"broke off", Answer<Rows>{{1}, lost}, std::unexpected(lost.message), Rows{1}},
        {"went silent", Answer<Rows>{{1}, silent}, std::unexpected(silent.message), std::unexpected(silent.message)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(whole_answer(c.asked), c.whole);
        EXPECT_EQ(usable_answer(c.asked), c.usable);
    }
}

// Only an empty map gives no metrics; a map holding just an unmapped tag gives default metrics.
// Tag names are case-sensitive, and SettledCash has no field. Several tags are renamed, such as
// UnrealizedPnL to openPl, TotalCashValue to cashWithoutLoan and RealizedPnL to dayClosedPl.
TEST(IbkrAccountSummary, MapsTagsOntoMetrics) {
    EXPECT_EQ(metrics_from_summary({}), std::nullopt);

    AccountMetrics only_unused;
    EXPECT_EQ(metrics_from_summary({{"Cushion", 0.5}}), only_unused);

    const SummaryValues all{
        {"AvailableFunds", 1},  {"UnrealizedPnL", 2}, {"EquityWithLoanValue", 3}, {"InitMarginReq", 4},
        {"MaintMarginReq", 5},  {"NetLiquidation", 6}, {"TotalCashValue", 7},     {"BuyingPower", 8},
        {"SettledCash", 9},     {"RealizedPnL", 10},   {"netliquidation", 11},
    };
    AccountMetrics expected;
    expected.availableFunds = 1;
    expected.openPl = 2;
    expected.equity = 3;
    expected.initialMargin = 4;
    expected.maintenanceMargin = 5;
    expected.netLiquidation = 6;
    expected.cashWithoutLoan = 7;
    expected.stockBuyingPower = 8;
    expected.dayClosedPl = 10;
    EXPECT_EQ(metrics_from_summary(all), expected);
}

// Twenty-nine commas mean thirty comma-separated tags, and the string must contain no spaces.
TEST(IbkrAccountSummary, RequestsTheThirtyTagsWithoutBlanks) {
    const std::string tags(summary_tags);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), ','), 29);
    EXPECT_EQ(tags.find(' '), std::string::npos);
    EXPECT_TRUE(tags.starts_with("AccountType,NetLiquidation,TotalCashValue,"));
    EXPECT_TRUE(tags.ends_with(",DayTradesRemaining,Leverage,$LEDGER:ALL"));
}
