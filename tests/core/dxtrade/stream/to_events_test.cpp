/*
 * Checks how ws_message_to_events turns each WsMessage alternative into zero or more BrokerEvents,
 * in order. It also covers the time-and-sale cursor that yields those events one at a time, and
 * account_info_from_wire's conversion of a wire account. Ladder books are filtered by model
 * filter, and list messages are flattened into one event per element. Empty or unhandled messages
 * produce nothing, except Accounts, which always yields one event.
 */
#include "dxtrade/stream/to_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::dxtrade {
namespace {

LadderLevelWire level(double price, std::int64_t size, std::vector<LadderExchangeWire> makers = {}) {
    return LadderLevelWire{price, size, std::move(makers)};
}

LadderBookWire book(std::string symbol, std::string filter, std::vector<LadderLevelWire> bids = {},
                    std::vector<LadderLevelWire> asks = {}) {
    return LadderBookWire{{std::move(symbol), std::move(filter)}, std::move(bids), std::move(asks)};
}

// The condition is always "T"; the resulting events never carry it.
TimeAndSaleEntryWire print(std::int64_t time, std::optional<std::string> exchange, double price, std::int64_t size) {
    return TimeAndSaleEntryWire{time, std::move(exchange), price, size, "T"};
}

DxTradeAccount wire_account(Json id, std::optional<std::string> code = std::nullopt) {
    DxTradeAccount account;
    account.id = std::move(id);
    account.accountCode = std::move(code);
    return account;
}

// Only id and name are set, so the comparisons check that no other field is filled in.
AccountInfo info(std::string id, std::optional<std::string> name = std::nullopt) {
    AccountInfo account;
    account.id = std::move(id);
    account.name = std::move(name);
    return account;
}

// Only the model filter exactly "ORDER" is kept, so "order" and "ORDER " are dropped. A book with
// no levels still yields an event. Makers with size 0 are kept, and books keep their order.
TEST(WsMessageToEvents, LadderKeepsOnlyOrderBooksInOrder) {
    msg::Ladder message{{
        book("AAPL", "ORDER", {level(10.5, 100, {{"NSDQ", 60}, {"ARCA", 0}})}, {level(10.6, 5)}),
        book("AAPL", "order"),
        book("MSFT", "COMPOSITE_REGIONAL", {level(1, 1)}),
        book("MSFT", "ORDER "),
        book("IBM", "ORDER"),
    }};
    std::vector<BrokerEvent> events = ws_message_to_events(std::move(message));
    std::vector<BrokerEvent> expected{
        event::Ladder{"AAPL",
                      {LadderLevel{10.5, 100, {LadderExchange{"NSDQ", 60}, LadderExchange{"ARCA", 0}}}},
                      {LadderLevel{10.6, 5, {}}}},
        event::Ladder{"IBM", {}, {}},
    };
    EXPECT_EQ(events, expected);
}

// Groups are walked in order, then their entries. A missing exchange becomes "", and the empty
// group yields nothing.
TEST(WsMessageToEvents, TimeAndSaleWalksGroupsThenEntries) {
    msg::TimeAndSale message{{
        {"AAPL", {print(1, "Q", 10.0, 5), print(2, std::nullopt, 10.5, 7)}},
        {"EMPTY", {}},
        {"MSFT", {print(3, "N", 20.0, 1), print(4, "P", 21.0, 2)}},
    }};
    std::vector<BrokerEvent> events = ws_message_to_events(std::move(message));
    std::vector<BrokerEvent> expected{
        event::TimeAndSale{"AAPL", "Q", 1, 10.0, 5},
        event::TimeAndSale{"AAPL", "", 2, 10.5, 7},
        event::TimeAndSale{"MSFT", "N", 3, 20.0, 1},
        event::TimeAndSale{"MSFT", "P", 4, 21.0, 2},
    };
    EXPECT_EQ(events, expected);
}

TEST(WsMessageToEvents, TimeAndSaleCursorEndsAndStaysEnded) {
    // The first group is empty, so the first event comes from "B". Afterwards every call returns
    // nothing, with no wrap-around.
    TimeAndSaleCursor cursor{{{"A", {}}, {"B", {print(9, "X", 1, 1)}}}};
    auto first = next_time_and_sale_event(cursor);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(std::get<event::TimeAndSale>(*first).symbol, "B");
    EXPECT_FALSE(next_time_and_sale_event(cursor).has_value());
    EXPECT_FALSE(next_time_and_sale_event(cursor).has_value());
}

// A numeric id becomes text and a null id becomes "". paperMoney moves from third place on the
// wire to last place in AccountInfo.
TEST(AccountInfoFromWire, IdIsLenientTextAndTheRestMovesAcross) {
    DxTradeAccount account{Json(12345), "ACC-1", true, "CASH", std::vector<std::string>{"STOCK"}, "USD"};
    EXPECT_EQ(account_info_from_wire(account),
              (AccountInfo{"12345", "ACC-1", "CASH", std::vector<std::string>{"STOCK"}, "USD", true}));
    EXPECT_EQ(account_info_from_wire(wire_account(nullptr)).id, "");
    EXPECT_EQ(account_info_from_wire(wire_account("D1")), info("D1"));
}

// One message of every kind through to events, in order.
TEST(WsMessageToEvents, CompositeMessageSet) {
    ShortLocateRequest r1{"R1", "AAPL", "D", ShortLocateStatus::Quoted, 100, "t", std::nullopt};
    ShortLocateRequest r2{"R2", "MSFT", "D", ShortLocateStatus::Pending, 5, "t", std::nullopt};
    Order order;
    order.orderId = "O1";
    Position position;
    position.symbol = "AAPL";
    Instrument instrument;
    instrument.symbol = "AAPL";
    AccountMetrics metrics;
    metrics.equity = 1000;
    Quote q1{1, 2, 3, 4, std::nullopt, "AAPL"};
    Quote q2{std::nullopt, std::nullopt, 5, 6, 7, "MSFT"};
    RouteMap routes{{"A1", {{"STOCK", "SMART"}}}};
    SettingsMap settings{{"k", "v"}};

    // One message of each kind. Trade with no entries, Summary and Unhandled must yield no events.
    // Quotes and ShortLocateOrders yield one event per element. Accounts becomes a single event
    // holding the converted list with the current account last.
    std::vector<WsMessage> messages{
        msg::Accounts{wire_account("A1", "Main"), {wire_account("A1", "Main"), wire_account(2)}},
        msg::AccountSwitched{"A1"},
        msg::AccountMetricsUpdate{metrics, "A1"},
        msg::Orders{"A1", {order}},
        msg::Positions{"", {position}},
        msg::Instruments{{instrument}},
        msg::Quotes{{q1, q2}},
        msg::Trade{{}},
        msg::Summary{},
        msg::ShortLocateDestinations{{"D", "E"}},
        msg::ShortLocateUpdate{r1},
        msg::ShortLocateOrders{{r1, r2}},
        msg::DefaultRoutes{routes},
        msg::UserSettings{settings},
        msg::OrderRejected{"K1", "AAPL", "No funds"},
        msg::Unhandled{"NEW", Json::parse(R"({"a":1})")},
    };
    std::vector<BrokerEvent> events;
    // Messages are moved in, and their events are appended in message order, so the expected list
    // is one flat sequence.
    for (WsMessage& m : messages) {
        for (BrokerEvent& e : ws_message_to_events(std::move(m))) events.push_back(std::move(e));
    }
    std::vector<BrokerEvent> expected{
        event::Accounts{{info("A1", "Main"), info("2")}, info("A1", "Main")},
        event::AccountSwitched{"A1"},
        event::MetricsUpdate{metrics, "A1"},
        event::Orders{"A1", {order}},
        event::Positions{"", {position}},
        event::Instruments{{instrument}},
        event::PriceUpdate{q1},
        event::PriceUpdate{q2},
        event::ShortLocateDestinations{{"D", "E"}},
        event::ShortLocateUpdate{r1},
        event::ShortLocateUpdate{r1},
        event::ShortLocateUpdate{r2},
        event::DefaultRoutes{routes},
        event::UserSettings{settings},
        event::OrderRejection{"K1", "AAPL", "No funds"},
    };
    EXPECT_EQ(events, expected);
}

TEST(WsMessageToEvents, AccountsWithoutCurrentOrList) {
    // Even with no current account and no list, Accounts yields one empty event.
    EXPECT_EQ(ws_message_to_events(msg::Accounts{}), (std::vector<BrokerEvent>{event::Accounts{}}));
}

}  // namespace
}  // namespace tolvane::dxtrade
