// IbkrBroker operations that talk to the simulated gateway.

#include "ibkr/ibkr_connect.hpp"

#include "support/ibkr_gateway.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::testing::config_for;
using tolvane::testing::TwsGatewayProcess;

namespace {

// Shortens the cancel wait to 300 ms so that cancels which never confirm fail quickly. That 300 ms
// appears in the expected error texts below.
Timings short_cancel() {
    Timings timings;
    timings.ibkr_cancel_wait = 300ms;
    return timings;
}

// Starts a simulated gateway process for a scenario and an optional script, then connects a broker
// to it with the given timings. gateway is declared before connection, so it exists when the
// constructor connects. By reverse destruction order, the connection is torn down before the
// process.
struct Connected {
    explicit Connected(const std::string& scenario = "happy", const nlohmann::json& script = nullptr,
                       const Timings& timings = short_cancel())
        : gateway(scenario, script) {
        auto connected = ibkr::ibkr_connect(config_for(gateway), timings);
        EXPECT_TRUE(connected) << connected.error().display();
        connection.emplace(std::move(*connected));
    }
    Broker& broker() const { return *connection->broker; }

    TwsGatewayProcess gateway;
    std::optional<BrokerConnection> connection;
};

// Turns a success into an internal error, so that a case expecting a config error fails with a
// visible kind instead of passing unnoticed.
template <class T>
BrokerError failure_of(const Result<T>& result) {
    return result ? BrokerError::internal("it succeeded") : result.error();
}

}  // namespace

// Order ids come from the gateway's happy scenario, starting at 1001 and rising with each placed
// order. select_account switches the account that later orders carry. The requests the gateway
// recorded are then checked field by field.
TEST(IbkrBrokerGateway, PlaceOrderSendsTheOrderForTheCurrentAccount) {
    Connected c;
    auto placed = c.broker().place_order("AAPL", "BUY", "LIMIT", 10, 150.25, 149.0, "GTC", "OPEN", "265598");
    ASSERT_TRUE(placed) << placed.error().display();
    EXPECT_EQ(*placed, "Order 1001 submitted");
    ASSERT_TRUE(c.broker().select_account("DU7654321"));
    auto second = c.broker().place_order("MSFT", "SELL", "MARKET", 2.5, 400.0, std::nullopt, "DAY", std::nullopt,
                                         std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "Order 1002 submitted");

    const auto orders = c.gateway.wait_for_requests("place_order", 2);
    ASSERT_EQ(orders.size(), 2u);
    const auto& first = orders[0]["order"];
    EXPECT_EQ(first["orderId"], "1001");
    EXPECT_EQ(first["symbol"], "AAPL");
    EXPECT_EQ(first["secType"], "STK");
    EXPECT_EQ(first["exchange"], "SMART");
    EXPECT_EQ(first["currency"], "USD");
    EXPECT_EQ(first["action"], "BUY");
    EXPECT_EQ(first["totalQuantity"], "10");
    EXPECT_EQ(first["orderType"], "LMT");
    EXPECT_EQ(first["lmtPrice"], "150.25");
    EXPECT_EQ(first["tif"], "GTC");
    EXPECT_EQ(first["account"], "DU1234567");
    const auto& market = orders[1]["order"];
    EXPECT_EQ(market["action"], "SELL");
    EXPECT_EQ(market["orderType"], "MKT");
    // A market order's limit argument is not sent as the order's limit price.
    EXPECT_NE(market["lmtPrice"], "400");
    EXPECT_EQ(market["account"], "DU7654321");
}

// Arguments are checked before anything is sent. A lower-case side, a LIMIT without a price, and
// any non-finite quantity or limit are all refused. The final order still gets 1001 and the
// gateway saw one request, so refused calls use no order id.
TEST(IbkrBrokerGateway, RefusedArgumentsSendNothingAndUseNoOrderId) {
    Connected c;
    EXPECT_FALSE(c.broker().place_order("AAPL", "buy", "MARKET", 1, {}, {}, "DAY", {}, {}));
    EXPECT_FALSE(c.broker().place_order("AAPL", "BUY", "LIMIT", 1, {}, {}, "DAY", {}, {}));
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    for (const double quantity : {nan, inf, -inf}) {
        const auto placed = c.broker().place_order("AAPL", "BUY", "MARKET", quantity, {}, {}, "DAY", {}, {});
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error().display(), "config error: Order quantity must be a finite number");
    }
    for (const double limit : {nan, inf, -inf}) {
        const auto placed = c.broker().place_order("AAPL", "SELL", "LIMIT", 1, limit, {}, "DAY", {}, {});
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error().display(), "config error: Limit price must be a finite number");
    }
    EXPECT_EQ(*c.broker().place_order("AAPL", "BUY", "MARKET", 1, {}, {}, "DAY", {}, {}), "Order 1001 submitted");
    EXPECT_EQ(c.gateway.wait_for_requests("place_order").size(), 1u);
}

// Quantities and prices are written as plain digits and a point, never with an exponent, and the
// text must parse back to exactly the same double. 0.1 goes out in its shortest form.
TEST(IbkrBrokerGateway, ExtremeNumbersGoOutAsPlainDecimalsThatReadBack) {
    Connected c;
    const double tiny = 1e-300;
    const double huge = 1e300;
    ASSERT_TRUE(c.broker().place_order("AAPL", "BUY", "LIMIT", tiny, huge, {}, "DAY", {}, {}));
    ASSERT_TRUE(c.broker().place_order("AAPL", "SELL", "LIMIT", huge, 0.1, {}, "DAY", {}, {}));
    const auto orders = c.gateway.wait_for_requests("place_order", 2);
    ASSERT_EQ(orders.size(), 2u);
    const auto plain = [](const std::string& text, double expected) {
        EXPECT_EQ(text.find_first_not_of("0123456789."), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), expected) << text;
    };
    plain(orders[0]["order"]["totalQuantity"], tiny);
    plain(orders[0]["order"]["lmtPrice"], huge);
    plain(orders[1]["order"]["totalQuantity"], huge);
    EXPECT_EQ(orders[1]["order"]["lmtPrice"], "0.1");
}

TEST(IbkrBrokerGateway, OperationsReportARequestThatWasNeverAnswered) {
    // Each request is answered at connect, if it is made there, and then not
    // at all, by an error, or by the connection closing.
    Timings quick = short_cancel();
    // This 400 ms reply timeout is the figure that the silence errors quote.
    quick.ibkr_reply_timeout = 400ms;
    const std::string lost = "connection to the gateway lost: ";
    struct Case {
        const char* request;  // as the gateway names it
        nlohmann::json answer;
        int usual_answers;
        std::function<BrokerError(Broker&)> call;  // the error, or an internal one on success
        std::string failure;  // the whole text, or its start when it ends in the lost connection's reason
    };
    const auto positions = [](Broker& b) { return failure_of(b.fetch_positions()); };
    const auto orders = [](Broker& b) { return failure_of(b.fetch_open_orders()); };
    const auto search = [](Broker& b) { return failure_of(b.search_symbols("AAPL")); };
    const nlohmann::json error = {321, "Error validating request"};
    const Case cases[] = {
        {"positions", "silence", 1, positions, "Failed to fetch positions: no answer from the gateway within 400 ms"},
        {"positions", error, 1, positions, "Failed to fetch positions: error 321: Error validating request"},
        {"positions", "close", 1, positions, "Failed to fetch positions: " + lost},
        {"open_orders", "silence", 1, orders,
         "Failed to fetch open orders: no answer from the gateway within 400 ms"},
        {"open_orders", error, 1, orders, "Failed to fetch open orders: error 321: Error validating request"},
        {"open_orders", "close", 1, orders, "Failed to fetch open orders: " + lost},
        {"symbols", "silence", 0, search, "Symbol search failed: no answer from the gateway within 400 ms"},
        {"symbols", error, 0, search, "Symbol search failed: error 321: Error validating request"},
        {"symbols", "close", 0, search, "Symbol search failed: " + lost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " " + c.answer.dump());
        // usual_answers is how many normal answers the gateway gives before the scripted one.
        // Positions and open orders are answered once during connect. Symbol search is not
        // requested there, so its count is 0.
        const nlohmann::json rule = {{"after", c.usual_answers}, {"answer", c.answer}};
        // A fresh gateway for each case keeps one scripted failure from affecting the next.
        Connected connected("happy", {{"later_answers", {{c.request, rule}}}}, quick);
        const BrokerError failed = c.call(connected.broker());
        // Every failure, whether silence, an error reply or a closed connection, is reported as a
        // config error with the operation's prefix.
        EXPECT_EQ(failed.kind(), BrokerError::Kind::Config) << failed.display();
        // The lost-connection reason comes from the transport, so only the prefix is compared in
        // those cases.
        if (c.failure.ends_with(lost))
            EXPECT_TRUE(failed.text().starts_with(c.failure)) << failed.text();
        else
            EXPECT_EQ(failed.text(), c.failure);
    }
}

// The account argument is not used to address the cancel. The order id text +0012 is read as 12,
// which is what the gateway receives in the request's second field and what the reply names.
TEST(IbkrBrokerGateway, CancelWaitsForTheFinalStatusWithABound) {
    {
        Connected c;
        EXPECT_EQ(*c.broker().cancel_order("ignored", "+0012"), "Order 12 cancelled");
        const auto sent = c.gateway.wait_for_requests("cancel_order");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["fields"][1], "12");
    }
    // When the gateway sends no status, or one that is not final, the cancel waits the full 300 ms
    // and then reports it as unconfirmed.
    for (const nlohmann::json& status : {nlohmann::json(nullptr), nlohmann::json("unknown")}) {
        Connected c("happy", {{"cancel_status", status}});
        const auto start = std::chrono::steady_clock::now();
        const auto cancelled = c.broker().cancel_order("DU1234567", "12");
        ASSERT_FALSE(cancelled) << status;
        EXPECT_EQ(cancelled.error().display(), "config error: Cancel of order 12 not confirmed within 300 ms");
        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    }
    // ApiCancelled counts as a final status, and a negative order id is accepted.
    Connected api("happy", {{"cancel_status", "ApiCancelled"}});
    EXPECT_EQ(*api.broker().cancel_order("DU1234567", "-5"), "Order -5 cancelled");
}

TEST(IbkrBrokerGateway, ACancelWithoutAFinalStatusIsNeverReportedDone) {
    // The reply stream's silence limit as long as the cancel wait, as in the
    // program: the stream ends just before the wait does.
    Timings equal = short_cancel();
    // With the reply stream's silence limit equal to the cancel wait, a silent gateway still
    // yields the unconfirmed error rather than success.
    equal.ibkr_reply_timeout = equal.ibkr_cancel_wait;
    {
        Connected silent("happy", {{"fault", {{"kind", "silence"}, {"at", "cancel_order"}}}}, equal);
        const auto cancelled = silent.broker().cancel_order("DU1234567", "12");
        ASSERT_FALSE(cancelled);
        EXPECT_EQ(cancelled.error().display(), "config error: Cancel of order 12 not confirmed within 300 ms");
    }
    // The connection ends instead: that is the reason given.
    Connected closed("happy", {{"fault", {{"kind", "close"}, {"at", "cancel_order"}}}}, equal);
    const auto cancelled = closed.broker().cancel_order("DU1234567", "12");
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().display(),
              "config error: Cancel of order 12 not confirmed: connection to the gateway lost: failed to fill whole "
              "buffer: the gateway closed the connection");
}

// Search results carry the contract id, symbol, description, security type name, and an exchange
// wrapped as Exchange("SMART"). An unknown type shows as Other, a missing description stays
// absent, and no match is an empty success. Contract details for an unknown symbol fail with a
// prefixed error.
TEST(IbkrBrokerGateway, SymbolSearchAndContractDetails) {
    Connected c;
    auto found = c.broker().search_symbols("AAPL");
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0], (SymbolSuggestion{"265598", "AAPL", "APPLE INC", "Stock", "Exchange(\"SMART\")", {}}));
    auto other = c.broker().search_symbols("MSFTX");
    ASSERT_TRUE(other);
    ASSERT_EQ(other->size(), 1u);
    EXPECT_EQ((*other)[0].type, "Other(\"XYZ\")");
    EXPECT_EQ((*other)[0].description, std::nullopt);
    auto nothing = c.broker().search_symbols("QQQQ");
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());

    auto details = c.broker().instrument_details("AAPL");
    ASSERT_TRUE(details) << details.error().display();
    EXPECT_EQ(details->id, "265598");
    EXPECT_EQ(details->description, "APPLE INC");
    EXPECT_EQ(details->type, "Stock");
    // The happy scenario's contract has a 0.01 price increment and no multiplier.
    EXPECT_EQ(details->priceIncrement, 0.01);
    EXPECT_EQ(details->multiplier, std::nullopt);
    EXPECT_EQ(details->tradingHours, "20250102:0400-20250102:2000; 20250103:0400-20250103:2000");
    auto unknown = c.broker().instrument_details("ZZZZ");
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().text().starts_with("Contract details failed: ")) << unknown.error().text();
}

// The happy scenario holds three positions and three open orders, the orders spread across
// accounts. After disconnect, each of these gateway operations fails with the same config error.
// name and request_order_history still succeed.
TEST(IbkrBrokerGateway, FetchesAndTheStateAfterDisconnect) {
    Connected c;
    auto positions = c.broker().fetch_positions();
    ASSERT_TRUE(positions);
    EXPECT_EQ(positions->size(), 3u);
    auto orders = c.broker().fetch_open_orders();
    ASSERT_TRUE(orders);
    EXPECT_EQ(orders->size(), 3u);  // other accounts' orders included

    c.broker().disconnect();
    for (const auto& error : {c.broker().fetch_positions().error(), c.broker().fetch_open_orders().error(),
                              c.broker().search_symbols("A").error(), c.broker().cancel_order("", "1").error()})
        EXPECT_EQ(error.display(), "config error: IBKR client disconnected");
    EXPECT_EQ(c.broker().name(), "ibkr");
    EXPECT_TRUE(c.broker().request_order_history(0, 0));
}
