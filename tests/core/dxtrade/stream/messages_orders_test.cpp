/*
 * Checks how decode_ws_message reads ORDERS, POSITIONS and INSTRUMENTS list bodies. Orders get the
 * envelope's account text as the message account id, and fields the server leaves out are filled
 * in. Any bad element makes the whole list come back as msg::Unhandled with the body as received.
 */
#include "dxtrade/stream/messages.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::dxtrade {
namespace {

// An empty body string becomes a null body; the account field defaults to null.
WsMessage decode(const std::string& type, const std::string& body, Json account = nullptr) {
    return decode_ws_message(WsEnvelope{type, std::move(account), body.empty() ? Json() : Json::parse(body)});
}

// 1700000000000 ms is 2023-11-14T22:13:20Z.
TEST(DecodeOrders, FillsWhatTheServerLeavesOut) {
    // Each element exercises a different set of fill-in rules. The first has a numeric orderId and
    // no account, and holds two instruments. It also has a negative quantity, a timeInForce key,
    // and both lastFillTime and modifiedTime. The second sets its own fields and lacks
    // createdTime. The third has text times to keep and zero timestamps. The fourth has an empty
    // instruments object and a createdTime at the int64 maximum.
    WsMessage m = decode("ORDERS", R"([
        {"orderId":1,"quantity":-5,"instruments":{"MSFT":{},"AAPL":{}},"timeInForce":"DAY",
         "createdTime":1700000000000,"modifiedTime":1700000001000,"lastFillTime":1700000002000},
        {"quantity":0,"modifiedTime":1700000001000,"account":"OWN","side":"SELL","tif":"GTC","instrument":"IBM"},
        {"quantity":-0.0,"transactionTime":"kept","issueTime":"kept","createdTime":0,"lastFillTime":0},
        {"instruments":{},"createdTime":9223372036854775807}
    ])", "A1");
    // If decoding fell back, the streamed message names the type that failed, which helps read the
    // failure.
    ASSERT_TRUE(std::holds_alternative<msg::Orders>(m)) << std::get<msg::Unhandled>(m).message_type;
    const auto& orders = std::get<msg::Orders>(m);
    EXPECT_EQ(orders.account_id, "A1");
    ASSERT_EQ(orders.orders.size(), 4u);

    const Order& first = orders.orders[0];
    EXPECT_EQ(first.orderId, "1");
    // The missing account is filled from the envelope's account text.
    EXPECT_EQ(first.account, "A1");
    // Of the two instrument keys, the alphabetically first is taken, not the first one written.
    EXPECT_EQ(first.instrument, "AAPL");
    // A negative quantity with no side gives "SELL".
    EXPECT_EQ(first.side, "SELL");
    EXPECT_EQ(first.tif, "DAY");
    EXPECT_EQ(first.issueTime, "2023-11-14T22:13:20Z");
    // lastFillTime (…02 s) is preferred over modifiedTime (…01 s), giving 22:13:22.
    EXPECT_EQ(first.transactionTime, "2023-11-14T22:13:22Z");

    const Order& second = orders.orders[1];
    EXPECT_EQ(second.account, "OWN");
    EXPECT_EQ(second.side, "SELL");
    EXPECT_EQ(second.tif, "GTC");
    EXPECT_EQ(second.instrument, "IBM");
    EXPECT_EQ(second.issueTime, std::nullopt);
    // Without a lastFillTime, modifiedTime supplies the transaction time, giving 22:13:21.
    EXPECT_EQ(second.transactionTime, "2023-11-14T22:13:21Z");

    const Order& third = orders.orders[2];
    // A quantity of -0.0 counts as non-negative, giving "BUY".
    EXPECT_EQ(third.side, "BUY");
    EXPECT_EQ(third.tif, std::nullopt);
    // Existing text times are kept, so the zero timestamps never replace them.
    EXPECT_EQ(third.issueTime, "kept");
    EXPECT_EQ(third.transactionTime, "kept");

    const Order& fourth = orders.orders[3];
    EXPECT_EQ(fourth.side, std::nullopt);
    EXPECT_EQ(fourth.instrument, std::nullopt);
    // An out-of-range timestamp still produces a stored value, the empty string, rather than
    // leaving the field unset.
    EXPECT_EQ(fourth.issueTime, "");  // out of range: empty text, stored
    EXPECT_EQ(fourth.transactionTime, std::nullopt);
}

// Empty account text is used as the message account id but is never copied into orders. An empty
// list still decodes into Orders carrying the account.
TEST(DecodeOrders, EmptyAccountTextFillsNothing) {
    WsMessage m = decode("ORDERS", R"([{"orderId":"X"}])", "");
    const auto& orders = std::get<msg::Orders>(m);
    EXPECT_EQ(orders.account_id, "");
    EXPECT_EQ(orders.orders.at(0).account, std::nullopt);
    EXPECT_EQ(std::get<msg::Orders>(decode("ORDERS", "[]", "A")), (msg::Orders{"A", {}}));
}

struct FailCase {
    const char* name;
    std::string type;
    std::string body;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class ListBodiesFailWhole : public testing::TestWithParam<FailCase> {};

TEST_P(ListBodiesFailWhole, GiveUnhandledWithTheBodyAsReceived) {
    const FailCase& c = GetParam();
    WsMessage m = decode(c.type, c.body, "A1");
    // Uses the same empty-means-null rule as decode, to rebuild the body the decoder saw.
    Json received = c.body.empty() ? Json() : Json::parse(c.body);
    EXPECT_EQ(m, WsMessage(msg::Unhandled{c.type, received}));
}

// A null or object body fails, as does a single bad element anywhere in the list. Examples are a
// float version, a text quantity, and a precision beyond what the field accepts.
INSTANTIATE_TEST_SUITE_P(
    Messages, ListBodiesFailWhole,
    testing::Values(FailCase{"orders_null", "ORDERS", ""}, FailCase{"orders_object", "ORDERS", R"({"orderId":1})"},
                    FailCase{"orders_float_version", "ORDERS", R"([{"orderId":1},{"version":3.0}])"},
                    FailCase{"positions_text_quantity", "POSITIONS", R"([{"quantity":1},{"quantity":"2"}])"},
                    FailCase{"instruments_long_precision", "INSTRUMENTS", R"([{"precision":3000000000}])"}),
    [](const testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

// The numeric account 12 becomes "12" on the message, but is not written into positions. A
// position's own accountId is kept.
TEST(DecodePositions, KeepTheirOwnAccount) {
    WsMessage m = decode("POSITIONS", R"([{"symbol":"AAPL","quantity":3},{"accountId":"OTHER"}])", 12);
    const auto& positions = std::get<msg::Positions>(m);
    EXPECT_EQ(positions.account_id, "12");
    ASSERT_EQ(positions.positions.size(), 2u);
    EXPECT_EQ(positions.positions[0].accountId, std::nullopt);
    EXPECT_EQ(positions.positions[0].quantity, 3.0);
    EXPECT_EQ(positions.positions[1].accountId, "OTHER");
}

// A numeric instrument id is read as text, and the envelope account is not used.
TEST(DecodeInstruments, ReadsTheList) {
    WsMessage m = decode("INSTRUMENTS", R"([{"id":7,"symbol":"AAPL"}])", "ignored");
    const auto& instruments = std::get<msg::Instruments>(m);
    ASSERT_EQ(instruments.instruments.size(), 1u);
    EXPECT_EQ(instruments.instruments[0].id, "7");
    EXPECT_EQ(instruments.instruments[0].symbol, "AAPL");
}

}  // namespace
}  // namespace tolvane::dxtrade
