/*
 * Tests for the broker's market-data subscriptions: quotes, market depth and time-and-sales, each
 * sent as JSON PUT requests through a FakeHttpAgent. Quotes take two requests, an instrument
 * subscription and then a market-data one, while depth and time-and-sales take one each. Failed
 * requests never turn into errors for the caller; they only show up as diagnostic lines when the
 * debug switch is on. The tests fix the exact URLs, bodies, symbol escaping and logged texts.
 */
#include "core/dxtrade/rest/rest_broker_test_support.hpp"

using namespace tolvane;
using namespace tolvane::dxtrade;
using tolvane::testing::FakeHttpAgent;
using tolvane::testing::make_test_broker;

namespace {

using Symbols = std::vector<std::string>;

struct Sent {
    std::string url;
    std::string body;
};

std::vector<Sent> sent_by(const FakeHttpAgent& agent, const DxTradeBroker& broker) {
    std::vector<Sent> out;
    for (const auto& request : agent.requests()) {
        EXPECT_EQ(request.method, platform::HttpMethod::Put);
        EXPECT_EQ(request.headers, broker.rest_headers());
        EXPECT_FALSE(request.json_body);  // the REST Content-Type already names the body
        out.push_back({request.url, request.body.value_or("<none>")});
    }
    return out;
}

}  // namespace

TEST(MarketData, QuotesSubscribeInstrumentsThenMarketData) {
    struct Case {
        Symbols symbols;
        std::string instruments, marketdata;
    };
    // Symbols are sent in the given order with duplicates kept, in both the instruments body and
    // the symbolsToAdd list.
    const std::vector<Case> cases{
        {{"AAPL", "MSFT", "AAPL"}, R"({"instruments":["AAPL","MSFT","AAPL"]})",
         R"({"symbolsToAdd":["AAPL","MSFT","AAPL"],"symbolsToRemove":[]})"},
        {{}, R"({"instruments":[]})", R"({"symbolsToAdd":[],"symbolsToRemove":[]})"},
    };
    for (const auto& c : cases) {
        auto agent = std::make_shared<FakeHttpAgent>();
        auto broker = make_test_broker(agent);
        ASSERT_TRUE(broker->subscribe_quotes(c.symbols).has_value());
        const auto sent = sent_by(*agent, *broker);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].url, "https://dx.test/api/instruments/subscribeInstrumentSymbols");
        EXPECT_EQ(sent[0].body, c.instruments);
        EXPECT_EQ(sent[1].url, "https://dx.test/api/marketdata");
        EXPECT_EQ(sent[1].body, c.marketdata);
    }
}

TEST(MarketData, DepthAndTimeAndSalesBodies) {
    struct Case {
        bool depth;
        Symbols add, remove;
        std::string body;
    };
    const std::string order_a = R"({"modelFilter":"ORDER","symbol":"A"})";
    const std::string regional_a = R"({"modelFilter":"COMPOSITE_REGIONAL","symbol":"A"})";
    // Depth expands each symbol into two entries, ORDER then COMPOSITE_REGIONAL, in both add and
    // remove lists; time-and-sales sends plain symbol strings.
    const std::vector<Case> cases{
        {true, {}, {}, R"({"symbolsToAdd":[],"symbolsToRemove":[]})"},
        {true, {"A"}, {}, "{\"symbolsToAdd\":[" + order_a + "," + regional_a + "],\"symbolsToRemove\":[]}"},
        {true, {"A", "A"}, {"A"},
         "{\"symbolsToAdd\":[" + order_a + "," + regional_a + "," + order_a + "," + regional_a +
             "],\"symbolsToRemove\":[" + order_a + "," + regional_a + "]}"},
        {true, {"B", "A"}, {},
         R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"B"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"B"},)" +
             order_a + "," + regional_a + "],\"symbolsToRemove\":[]}"},
        {false, {"B", "A", "B"}, {"C"}, R"({"symbolsToAdd":["B","A","B"],"symbolsToRemove":["C"]})"},
        {false, {}, {}, R"({"symbolsToAdd":[],"symbolsToRemove":[]})"},
    };
    for (const auto& c : cases) {
        auto agent = std::make_shared<FakeHttpAgent>();
        auto broker = make_test_broker(agent);
        auto result = c.depth ? broker->subscribe_depth(c.add, c.remove)
                              : broker->subscribe_time_and_sales(c.add, c.remove);
        ASSERT_TRUE(result.has_value());
        const auto sent = sent_by(*agent, *broker);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].url, c.depth ? "https://dx.test/api/marketdepth" : "https://dx.test/api/timeandsale");
        EXPECT_EQ(sent[0].body, c.body);
    }
}

TEST(MarketData, SymbolsAreWrittenAsJsonTexts) {
    auto agent = std::make_shared<FakeHttpAgent>();
    auto broker = make_test_broker(agent);
    ASSERT_TRUE(broker->subscribe_time_and_sales({"A\"B\\C", "t\tn\n\x01", "\xC3\xA9 "}, {}).has_value());
    EXPECT_EQ(agent->requests().at(0).body,
              "{\"symbolsToAdd\":[\"A\\\"B\\\\C\",\"t\\tn\\n\\u0001\",\"\xC3\xA9 \"],\"symbolsToRemove\":[]}");
}

TEST(MarketData, FailuresNeverReachTheCaller) {
    // Every request made by this agent is answered with a 500 reply.
    auto agent = std::make_shared<FakeHttpAgent>(
        [](const platform::HttpRequest&) { return FakeHttpAgent::reply(500, "down"); });
    auto broker = make_test_broker(agent);
    EXPECT_TRUE(broker->subscribe_quotes({"AAPL"}).has_value());
    EXPECT_TRUE(broker->subscribe_depth({"AAPL"}, {}).has_value());
    agent->push(FakeHttpAgent::transport("refused"));
    EXPECT_TRUE(broker->subscribe_time_and_sales({"AAPL"}, {}).has_value());
    // The failed instrument subscription does not stop the market-data one.
    EXPECT_EQ(agent->requests().size(), 4u);
}

// With debug off, neither failures nor successful replies print anything.
TEST(MarketData, NothingIsPrintedWithTheDebugSwitchOff) {
    auto scenario = [] {
        auto agent = std::make_shared<FakeHttpAgent>(
            [](const platform::HttpRequest&) { return FakeHttpAgent::reply(500, "down"); });
        auto broker = make_test_broker(agent);
        (void)broker->subscribe_quotes({"AAPL"});
        agent->push(FakeHttpAgent::reply(200, "ok"));
        (void)broker->subscribe_depth({"AAPL"}, {});
    };
    tolvane::testing::expect_diagnostics_with_debug(false, scenario, "");
}

// Queued replies are used in order: two 500s for the quote requests, an odd-byte 200 for depth, an
// empty 200 for the first time-and-sales, then a transport failure for the second.
TEST(MarketData, DebugLines) {
    auto scenario = [] {
        auto agent = std::make_shared<FakeHttpAgent>();
        agent->push(FakeHttpAgent::reply(500, "down", {}, "https://dx.test/api/instruments/subscribeInstrumentSymbols"));
        agent->push(FakeHttpAgent::reply(500, "down", {}, "https://dx.test/api/marketdata"));
        agent->push(FakeHttpAgent::reply(200, "{\"ok\":true} \xff"));
        agent->push(FakeHttpAgent::reply(200, ""));
        auto broker = make_test_broker(agent);
        (void)broker->subscribe_quotes({"A\"B"});
        (void)broker->subscribe_depth({}, {"X"});
        (void)broker->subscribe_time_and_sales({}, {});
        agent->push(FakeHttpAgent::transport("Could not resolve host"));
        (void)broker->subscribe_time_and_sales({"Z"}, {});
    };
    // Each PUT is logged with its tag, URL and body; a failure logs the URL and status code or the
    // transport message; a success logs the reply body, with the invalid byte replaced and an
    // empty body leaving nothing after the colon.
    const std::string expected =
        "[instruments] PUT https://dx.test/api/instruments/subscribeInstrumentSymbols body={\"instruments\":[\"A\\\"B\"]}\n"
        "[instruments] subscribe failed: https://dx.test/api/instruments/subscribeInstrumentSymbols: status code 500\n"
        "[quotes] PUT https://dx.test/api/marketdata body={\"symbolsToAdd\":[\"A\\\"B\"],\"symbolsToRemove\":[]}\n"
        "[quotes] marketdata subscribe failed: https://dx.test/api/marketdata: status code 500\n"
        "[depth] PUT https://dx.test/api/marketdepth body={\"symbolsToAdd\":[],\"symbolsToRemove\":"
        "[{\"modelFilter\":\"ORDER\",\"symbol\":\"X\"},{\"modelFilter\":\"COMPOSITE_REGIONAL\",\"symbol\":\"X\"}]}\n"
        "[depth] marketdepth subscribe response: {\"ok\":true} \xEF\xBF\xBD\n"
        "[tas] PUT https://dx.test/api/timeandsale body={\"symbolsToAdd\":[],\"symbolsToRemove\":[]}\n"
        "[tas] timeandsale subscribe response: \n"
        "[tas] PUT https://dx.test/api/timeandsale body={\"symbolsToAdd\":[\"Z\"],\"symbolsToRemove\":[]}\n"
        "[tas] timeandsale subscribe failed: Could not resolve host\n";
    tolvane::testing::expect_diagnostics_with_debug(true, scenario, expected);
}
