/*
 * Tests the order code of the broker. First come the free functions that build order and
 * close-position JSON, draw request numbers and UUIDs, and summarise a pre-check reply. Then come
 * the broker's order, cancel, close, account switch and history calls against a fake HTTP agent.
 * Body tests compare exact text, because key order, number form and which members appear are all
 * part of what is sent. BrokerFixture builds each broker over the shared agent with fixed URL,
 * token, tracking id and one cookie; replies must be queued before the call that takes them.
 */
#include "dxtrade/rest/rest_broker.hpp"

#include "core/diagnostics_capture.hpp"
#include "core/platform/http_fake_agent.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <regex>

using namespace tolvane;
using namespace tolvane::dxtrade;
using tolvane::testing::FakeHttpAgent;

namespace {

// A LIMIT buy of 10 AAPL at 150.5; the tests change one field of it at a time.
OrderBodyInput aapl_limit() {
    OrderBodyInput in;
    in.account_id = "ACC1";
    in.symbol = "AAPL";
    in.side = "BUY";
    in.order_type = "LIMIT";
    in.quantity = 10;
    in.limit_price = 150.5;
    in.time_in_force = "DAY";
    in.request_id = "gwt-uid-4321-";
    return in;
}

// Returns the member's JSON text, or <absent>; parse throws on text that is not JSON, which fails
// the test.
std::string member(const std::string& body, const std::string& key) {
    const auto value = nlohmann::json::parse(body);
    return value.contains(key) ? value[key].dump() : "<absent>";
}

struct BrokerFixture : ::testing::Test {
    std::shared_ptr<FakeHttpAgent> agent = std::make_shared<FakeHttpAgent>();
    // The account defaults to ACC1 and the route to none; passing nullopt builds a broker with no
    // account selected.
    std::unique_ptr<DxTradeBroker> make(std::optional<std::string> account = "ACC1",
                                        std::optional<std::string> route = std::nullopt) {
        DxTradeBrokerFields fields;
        fields.base_url = "https://dx.test";
        fields.csrf_token = "csrf-1";
        fields.tracking_id = "trk-1";
        fields.default_stock_route = std::move(route);
        fields.agent = agent;
        fields.cookies = {{"sid", "s1"}};
        fields.account_id = std::move(account);
        return std::make_unique<DxTradeBroker>(std::move(fields));
    }
};

}  // namespace

TEST(OrderBody, ExactTextOfALimitOrder) {
    // Keys come out in alphabetical order at both levels. The leg gets OPENING and ratio 1, and
    // with no route there is no additionalParameters.
    EXPECT_EQ(order_body(aapl_limit()),
              R"({"accountId":"ACC1","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
              R"("limitPrice":150.5,"orderSide":"BUY","orderType":"LIMIT","quantity":10,"requestId":"gwt-uid-4321-",)"
              R"("timeInForce":"DAY"})");
}

TEST(OrderBody, QuantitySignAndForm) {
    struct Case {
        std::string side;
        double quantity;
        std::string expected;
    };
    // SELL makes the quantity negative and BUY positive, whatever sign was given; only upper-case
    // SELL counts, so sell 4 stays 4. Whole numbers print without a fraction, except zero, which
    // keeps 0.0 and its sign. Values past the 64-bit range clamp to its ends, and NaN becomes
    // null.
    const std::vector<Case> cases{
        {"SELL", 100, "-100"},
        {"SELL", 2.5, "-2.5"},
        {"BUY", -3, "3"},
        {"BUY", 0, "0.0"},
        {"SELL", 0, "-0.0"},
        {"sell", 4, "4"},
        {"BUY", 0.5, "0.5"},
        {"BUY", 1e300, "9223372036854775807"},
        {"SELL", 1e300, "-9223372036854775808"},
        {"BUY", std::nan(""), "null"},
    };
    for (const auto& c : cases) {
        auto in = aapl_limit();
        in.side = c.side;
        in.quantity = c.quantity;
        const std::string body = order_body(in);
        // 11 is the length of "quantity": with both quotes and the colon, so at lands on the
        // value's first character.
        const auto at = body.find("\"quantity\":") + 11;
        EXPECT_EQ(body.substr(at, body.find(',', at) - at), c.expected) << c.side << " " << c.quantity;
    }
}

TEST(OrderBody, PricesFollowTheOrderType) {
    struct Case {
        std::string type;
        std::string limit, stop;
    };
    // LIMIT carries only limitPrice, STOP_MARKET only stopPrice, STOP_LIMIT both and MARKET
    // neither; the match is case-sensitive, so Limit sends no price.
    const std::vector<Case> cases{
        {"STOP_LIMIT", "10.0", "9.25"},
        {"LIMIT", "10.0", "<absent>"},
        {"MARKET", "<absent>", "<absent>"},
        {"STOP_MARKET", "<absent>", "9.25"},
        {"Limit", "<absent>", "<absent>"},
    };
    for (const auto& c : cases) {
        auto in = aapl_limit();
        in.order_type = c.type;
        in.limit_price = 10;
        in.stop_price = 9.25;
        const std::string body = order_body(in);
        // Raw text, so that 10.0 is not confused with 10.
        auto raw = [&](const std::string& key) {
            const auto at = body.find("\"" + key + "\":");
            if (at == std::string::npos) return std::string("<absent>");
            // Skips the key's two quotes and the colon: limitPrice has 10 characters, so the value
            // starts 13 past at.
            const auto start = at + key.size() + 3;
            return body.substr(start, body.find_first_of(",}", start) - start);
        };
        EXPECT_EQ(raw("limitPrice"), c.limit) << c.type;
        EXPECT_EQ(raw("stopPrice"), c.stop) << c.type;
    }
    auto in = aapl_limit();
    // Prices print in their shortest form, in exponent notation only at the extremes tried here,
    // 1e16 and 1.5e-7.
    for (const auto& [price, text] : std::vector<std::pair<double, std::string>>{
             {1e16, "1e16"}, {1.5e-7, "1.5e-7"}, {0.00001, "0.00001"}, {123456.789, "123456.789"}}) {
        in.limit_price = price;
        const std::string body = order_body(in);
        EXPECT_NE(body.find("\"limitPrice\":" + text + ","), std::string::npos) << body;
    }
}

TEST(OrderBody, LegInstrumentIdAndPositionEffect) {
    struct Case {
        std::optional<std::string> id;
        std::string expected;
    };
    // The id is sent as a JSON integer only when the whole text parses as a signed 64-bit number.
    // A leading + or zeros are dropped and -0 becomes 0. Overflow by one, letters, empty text, a
    // trailing space, a lone sign or two signs leave instrumentId out.
    const std::vector<Case> cases{
        {"123", "123"}, {"-5", "-5"}, {"+12", "12"}, {"012", "12"}, {"-0", "0"},
        {"9223372036854775807", "9223372036854775807"}, {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775808", "<absent>"}, {"ABC", "<absent>"}, {"", "<absent>"}, {"12 ", "<absent>"},
        {"+", "<absent>"}, {"+-5", "<absent>"}, {std::nullopt, "<absent>"},
    };
    for (const auto& c : cases) {
        auto in = aapl_limit();
        in.instrument_id = c.id;
        const auto leg = nlohmann::json::parse(order_body(in))["legs"][0];
        EXPECT_EQ(leg.contains("instrumentId") ? leg["instrumentId"].dump() : "<absent>", c.expected)
            << c.id.value_or("none");
    }
    auto in = aapl_limit();
    // An empty position effect is sent as empty text, not replaced with OPENING.
    in.position_effect = "";
    EXPECT_EQ(nlohmann::json::parse(order_body(in))["legs"][0]["positionEffect"], "");
    in.position_effect = "CLOSING";
    EXPECT_EQ(nlohmann::json::parse(order_body(in))["legs"][0]["positionEffect"], "CLOSING");
}

TEST(OrderBody, RouteAndAccount) {
    auto in = aapl_limit();
    EXPECT_EQ(member(order_body(in), "additionalParameters"), "<absent>");
    // Any set route, even an empty one, adds the routing member; an empty account is still sent.
    in.default_stock_route = "SMART";
    EXPECT_EQ(member(order_body(in), "additionalParameters"), R"({"DXBRO_ROUTING":"SMART"})");
    in.default_stock_route = "";
    EXPECT_EQ(member(order_body(in), "additionalParameters"), R"({"DXBRO_ROUTING":""})");
    in.account_id = "";
    EXPECT_EQ(member(order_body(in), "accountId"), R"("")");
    // close_position_body leaves accountId out when none is given.
    EXPECT_EQ(close_position_body(std::nullopt, "P1", "AAPL", "r"), R"({"positionKey":{"positionCode":"P1","symbol":"AAPL"},"requestId":"r"})");
    EXPECT_EQ(close_position_body("A1", "P1", "AAPL", "r"),
              R"({"positionKey":{"accountId":"A1","positionCode":"P1","symbol":"AAPL"},"requestId":"r"})");
}

TEST(RequestIds, NumberRangeAndUuidForm) {
    // Over 2000 draws, every number must have four digits, from 1000 to 9999.
    for (int i = 0; i < 2000; ++i) {
        const int n = draw_request_number().value();
        ASSERT_GE(n, 1000);
        ASSERT_LE(n, 9999);
    }
    // Version nibble 4, variant nibble 8, 9, a or b, all in lower-case hex.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(std::regex_match(uuid_v4_text().value(), uuid));
}

TEST(PreCheck, LineForEachReply) {
    // A missing estimatedBPEffect shows as 0, and PDT is true only for a JSON true, so yes gives
    // false. Text that is not JSON, or a resultingBP that is not a number, falls back to echoing
    // the raw reply.
    EXPECT_EQ(pre_check_line(R"({"resultingBP":25000,"metrics":{"potentialDayTrader":true}})"),
              "[order] pre-check: resultingBP=25000, estimatedBPEffect=0, PDT=true");
    EXPECT_EQ(pre_check_line(R"({"resultingBP":1234.5,"estimatedBPEffect":-0.75,"metrics":{"potentialDayTrader":"yes"}})"),
              "[order] pre-check: resultingBP=1234.5, estimatedBPEffect=-0.75, PDT=false");
    // Large values print in full digits, not in exponent form.
    EXPECT_EQ(pre_check_line(R"({"resultingBP":1e20})"),
              "[order] pre-check: resultingBP=100000000000000000000, estimatedBPEffect=0, PDT=false");
    EXPECT_EQ(pre_check_line("not json"), "[order] pre-check response: not json");
    EXPECT_EQ(pre_check_line(R"({"resultingBP":"5"})"), R"([order] pre-check response: {"resultingBP":"5"})");
}

TEST_F(BrokerFixture, PlaceOrderSendsPreCheckThenOrderWithOneHeaderList) {
    // The pre-check fails with 500, yet the order is still sent and its reply returned.
    agent->push(FakeHttpAgent::reply(500, "boom"));
    agent->push(FakeHttpAgent::reply(200, R"({"orderId":"O1"})"));
    auto broker = make("ACC1", "SMART");
    tolvane::testing::CapturedDiagnostics diagnostics;
    auto result = broker->place_order("AAPL", "SELL", "MARKET", 100, 5.0, std::nullopt, "GTC", std::nullopt, "77");
    const std::string err = diagnostics.take();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, R"({"orderId":"O1"})");
    const auto requests = agent->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, "https://dx.test/api/prospectiveMetrics/orders/single");
    EXPECT_EQ(requests[1].url, "https://dx.test/api/orders/single");
    EXPECT_EQ(requests[0].headers, requests[1].headers);
    EXPECT_EQ(requests[0].body, requests[1].body);
    EXPECT_EQ(requests[0].headers, broker->rest_headers());
    // SELL 100 becomes -100, the route and the instrument id 77 appear, and the 5.0 price is
    // dropped for a MARKET order.
    const auto body = nlohmann::json::parse(requests[1].body.value());
    EXPECT_EQ(body["quantity"], -100);
    EXPECT_EQ(body["accountId"], "ACC1");
    EXPECT_EQ(body["additionalParameters"]["DXBRO_ROUTING"], "SMART");
    EXPECT_EQ(body["legs"][0]["instrumentId"], 77);
    EXPECT_FALSE(body.contains("limitPrice"));
    // The id ends in the broker's tracking id, after a four-digit number that does not start with
    // 0.
    EXPECT_TRUE(std::regex_match(body["requestId"].get<std::string>(), std::regex("gwt-uid-[1-9][0-9]{3}-trk-1")));
    // Printed in order: the payload, the pre-check POST, its failure marked as continuing, then
    // the order POST.
    const std::string expected_err = "[order] payload: " + requests[0].body.value() +
                                     "\n[order] POST https://dx.test/api/prospectiveMetrics/orders/single (pre-check)\n"
                                     "[order] pre-check failed (continuing): http://dx.test/x: status code 500\n"
                                     "[order] POST https://dx.test/api/orders/single (order)\n";
    EXPECT_EQ(err, expected_err);
}

TEST_F(BrokerFixture, PlaceOrderRefusesQuantitiesThatAreNotFinite) {
    auto broker = make();
    const struct {
        double quantity;
        const char* named;
    } cases[] = {
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "NaN"},
        {-std::nan(""), "NaN"},
    };
    // Both infinities and both signs of NaN are refused as Config errors; either NaN is named NaN.
    for (const auto& c : cases) {
        auto result = broker->place_order("AAPL", "BUY", "MARKET", c.quantity, std::nullopt, std::nullopt, "DAY",
                                          std::nullopt, std::nullopt);
        ASSERT_FALSE(result.has_value()) << c.named;
        EXPECT_EQ(result.error().kind(), BrokerError::Kind::Config);
        EXPECT_EQ(result.error().display(),
                  std::string("config error: Refusing to send an order with quantity ") + c.named +
                      ": not a finite number");
    }
    // The refusal happens before any request is made.
    EXPECT_TRUE(agent->requests().empty());
}

TEST_F(BrokerFixture, OrderReplyErrors) {
    auto broker = make();
    // The first reply answers the pre-check, so the 422 lands on the order itself.
    agent->push(FakeHttpAgent::reply(200, "{}"));
    agent->push(FakeHttpAgent::reply(422, "rejected", {}, "https://dx.test/api/orders/single"));
    tolvane::testing::CapturedDiagnostics diagnostics;
    auto result = broker->place_order("AAPL", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY", std::nullopt,
                                      std::nullopt);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "HTTP error: HTTP 422 from https://dx.test/api/orders/single: rejected");

    platform::HttpReply huge;
    huge.status = 200;
    huge.body_error = "reply body larger than 10485760 bytes";
    // An unreadable cancel reply is an Io error, not an Http one.
    agent->push(huge);
    auto cancel = broker->cancel_order("A", "C");
    ASSERT_FALSE(cancel.has_value());
    EXPECT_EQ(cancel.error().kind(), BrokerError::Kind::Io);
}

TEST_F(BrokerFixture, CancelUsesItsOwnAccountArgument) {
    auto broker = make("SELECTED");
    agent->push(FakeHttpAgent::reply(200, "cancelled"));
    tolvane::testing::CapturedDiagnostics diagnostics;
    // Cancel uses the account passed in, not the selection. It sends DELETE with both values
    // encoded in the query and no body, and prints nothing.
    EXPECT_EQ(broker->cancel_order("OTHER&1", "chain 9").value(), "cancelled");
    EXPECT_EQ(diagnostics.take(), "");
    const auto request = agent->requests().at(0);
    EXPECT_EQ(request.method, platform::HttpMethod::Delete);
    EXPECT_EQ(request.url, "https://dx.test/api/orders/cancel?accountId=OTHER%261&orderChainId=chain%209");
    EXPECT_FALSE(request.body.has_value());
    EXPECT_EQ(request.headers.size(), 16u);
}

TEST_F(BrokerFixture, ClosePositionBody) {
    // With no account selected, the positionKey has no accountId.
    auto broker = make(std::nullopt);
    agent->push(FakeHttpAgent::reply(200, "closed"));
    EXPECT_EQ(broker->close_position("P1", "AAPL").value(), "closed");
    const auto request = agent->requests().at(0);
    EXPECT_EQ(request.url, "https://dx.test/api/positions/close");
    // Unlike the short locate posts, this body is flagged as JSON.
    EXPECT_TRUE(request.json_body);
    const auto body = nlohmann::json::parse(request.body.value());
    EXPECT_FALSE(body["positionKey"].contains("accountId"));
    // Close requests end their id with a v4 UUID instead of the tracking id that place_order uses.
    EXPECT_TRUE(std::regex_match(body["requestId"].get<std::string>(),
                                 std::regex("gwt-uid-[0-9]{4}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

TEST_F(BrokerFixture, SelectAccountSwitchesAndKeepsTheReplyCookies) {
    auto broker = make("OLD");
    // A 403 reply still counts as a successful switch and is logged with its body. The reply's
    // cookie joins the existing sid in the last header.
    agent->push(FakeHttpAgent::reply(403, "no", {"after=1"}));
    tolvane::testing::CapturedDiagnostics diagnostics;
    ASSERT_TRUE(broker->select_account("NEW").has_value());
    EXPECT_EQ(diagnostics.take(), "[auth] switch_account got 403 for account NEW: no\n");
    EXPECT_EQ(broker->selected_account(), "NEW");
    EXPECT_EQ(broker->rest_headers().back().second, "after=1; sid=s1");

    // A transport failure returns an error and keeps the previous selection.
    agent->push(FakeHttpAgent::transport("refused"));
    ASSERT_FALSE(broker->select_account("THIRD").has_value());
    EXPECT_EQ(broker->selected_account(), "NEW");
}

TEST_F(BrokerFixture, OrderHistoryRequest) {
    auto broker = make();
    agent->push(FakeHttpAgent::reply(200, "{}"));
    // from and to go into the query as given, even a negative from, on a POST with an empty body.
    ASSERT_TRUE(broker->request_order_history(-5, 1700000000000).has_value());
    const auto request = agent->requests().at(0);
    EXPECT_EQ(request.method, platform::HttpMethod::Post);
    EXPECT_EQ(request.url, "https://dx.test/api/orders/historyToOrders?from=-5&to=1700000000000");
    EXPECT_EQ(request.body, std::string{});
    EXPECT_EQ(request.headers, broker->rest_headers());
}

TEST_F(BrokerFixture, OrderHistoryRequestThatFailedIsAnHttpError) {
    // A listener for the history must not take a refused request for an empty day.
    struct Case {
        platform::HttpResult reply;
        const char* display;
    };
    // Any status outside success, 304 included, is an Http error, just as a transport failure is.
    const Case cases[] = {
        {FakeHttpAgent::transport("https://dx.test/api/orders/historyToOrders: Empty reply from server"),
         "HTTP error: https://dx.test/api/orders/historyToOrders: Empty reply from server"},
        {FakeHttpAgent::reply(500, "unavailable", {}, "https://dx.test/h"),
         "HTTP error: HTTP 500 from https://dx.test/h: unavailable"},
        {FakeHttpAgent::reply(304, "", {}, "https://dx.test/h"), "HTTP error: HTTP 304 from https://dx.test/h: "},
    };
    for (const auto& c : cases) {
        auto broker = make();
        agent->push(c.reply);
        auto result = broker->request_order_history(0, 1);
        ASSERT_FALSE(result.has_value()) << c.display;
        EXPECT_EQ(result.error().kind(), BrokerError::Kind::Http);
        EXPECT_EQ(result.error().display(), c.display);
    }
}

// These calls answer locally: empty lists, and a disconnect that sends no request.
TEST_F(BrokerFixture, TrivialOperations) {
    auto broker = make();
    EXPECT_EQ(broker->name(), "dxtrade");
    EXPECT_TRUE(broker->fetch_positions().value().empty());
    EXPECT_TRUE(broker->fetch_open_orders().value().empty());
    broker->disconnect();
    EXPECT_TRUE(agent->requests().empty());
}
