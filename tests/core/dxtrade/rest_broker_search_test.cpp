/*
 * Tests DxTradeBroker's instrument_details and search_symbols against a FakeHttpAgent. Each test
 * pushes a scripted reply, makes one broker call, then checks the request the agent recorded and
 * the result. Requests are GETs with no body, carry the broker's rest headers and percent-encode
 * the caller's text into the query. A reply that does not read becomes an Io error whose text
 * starts with "Failed to read JSON: ". A non-2xx status or a transport failure becomes an HTTP
 * error.
 */
#include "core/dxtrade/rest_broker_test_support.hpp"

using namespace tolvane;
using namespace tolvane::dxtrade;
using tolvane::testing::FakeHttpAgent;
using tolvane::testing::make_test_broker;

namespace {

// The broker is built over this same agent, so a reply pushed here is what the broker's next
// request receives.
struct SearchFixture : ::testing::Test {
    std::shared_ptr<FakeHttpAgent> agent = std::make_shared<FakeHttpAgent>();
    std::unique_ptr<DxTradeBroker> broker = make_test_broker(agent);

    // The symbol is always AAPL here because the reply is never compared with the symbol asked
    // for.
    Result<Instrument> details(std::string body) {
        agent->push(FakeHttpAgent::reply(200, std::move(body)));
        return broker->instrument_details("AAPL");
    }
};

// Shape shared by both endpoints: GET, no body, and exactly the headers the broker builds for REST
// calls.
void expect_get_with_rest_headers(const platform::HttpRequest& request, const DxTradeBroker& broker) {
    EXPECT_EQ(request.method, platform::HttpMethod::Get);
    EXPECT_FALSE(request.body.has_value());
    EXPECT_EQ(request.headers, broker.rest_headers());
}

}  // namespace

// Spaces become %20 rather than +, the reserved & = # + are escaped, and each UTF-8 byte is
// escaped on its own, e.g. é as %C3%A9. An empty symbol gives an empty value, and the two fixed
// pairs always follow.
TEST_F(SearchFixture, DetailsRequestEncodesTheSymbolAndKeepsTheFixedPairs) {
    for (const auto& [symbol, query] : std::vector<std::pair<std::string, std::string>>{
             {"AAPL", "AAPL"}, {"BRK B", "BRK%20B"}, {"a&b=c#d+e", "a%26b%3Dc%23d%2Be"}, {"", ""}, {"\xC3\xA9", "%C3%A9"}}) {
        agent->push(FakeHttpAgent::reply(200, "{}"));
        ASSERT_TRUE(broker->instrument_details(symbol).has_value()) << symbol;
        // back() is this pass's request, since each pass pushes one reply and makes one call.
        const auto request = agent->requests().back();
        EXPECT_EQ(request.url,
                  "https://dx.test/api/instruments/info?symbol=" + query + "&timezoneOffset=-300&withExDividends=true");
        expect_get_with_rest_headers(request, *broker);
    }
}

// The body is the instrument object itself, not wrapped. A numeric id 42 comes out as the text
// "42", a null subtype is absent, and unknown keys, nested ones included, are ignored.
TEST_F(SearchFixture, DetailsReplyIsTheInstrumentItself) {
    auto full = details(R"({"id":42,"symbol":"AAPL","description":"Apple","type":"STOCK","subtype":null,)"
                        R"("currency":"USD","currencyPrecision":2,"precision":2,"pipsSize":0.01,)"
                        R"("quantityIncrement":1,"quantityPrecision":0,"priceIncrement":0.01,"lotSize":1,)"
                        R"("multiplier":1.5,"open":true,"tradingHours":"09:30-16:00",)"
                        R"("additionalFields":{"k":"v"},"unknown":{"nested":[1,{"x":null}]}})");
    ASSERT_TRUE(full.has_value()) << full.error().display();
    EXPECT_EQ(full->id, "42");
    EXPECT_EQ(full->symbol, "AAPL");
    EXPECT_FALSE(full->subtype.has_value());
    EXPECT_EQ(full->precision, 2);
    EXPECT_EQ(full->multiplier, 1.5);
    EXPECT_EQ(full->open, true);
    EXPECT_EQ(full->additionalFields, (std::unordered_map<std::string, std::string>{{"k", "v"}}));

    // Nothing is compared with the symbol asked for, nor filled in.
    auto other = details(R"({"symbol":"MSFT"})");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->symbol, "MSFT");

    // Whitespace around the body is accepted, and an empty object gives a default Instrument.
    auto empty = details("  {}  ");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, Instrument{});
}

// The fault is only a substring of the reader's text; "not json" has an empty one, so only the
// prefix is checked for it. A precision of "2" is not coerced and 2.5 is refused as not an
// integer.
TEST_F(SearchFixture, DetailsReplyThatDoesNotReadIsAnIoError) {
    struct Case {
        std::string body;
        std::string fault;  // part of the reader's description
    };
    const std::vector<Case> cases{
        {"", "EOF"},
        {R"({"precision":"2"})", "invalid type"},
        {R"({"precision":2.5})", "invalid type"},
        {R"({"symbol":"A","symbol":"B"})", "duplicate field `symbol`"},
        {R"({"symbol":"A"} x)", "trailing characters"},
        {R"({"symbol":"A")", "EOF"},
        {R"("AAPL")", "invalid type"},
        {"not json", ""},
    };
    for (const auto& c : cases) {
        auto result = details(c.body);
        ASSERT_FALSE(result.has_value()) << c.body;
        EXPECT_EQ(result.error().kind(), BrokerError::Kind::Io) << c.body;
        EXPECT_TRUE(result.error().text().starts_with("Failed to read JSON: ")) << result.error().text();
        EXPECT_NE(result.error().text().find(c.fault), std::string::npos) << result.error().text();
    }

    // A status of 200 with a body that could not be received gives an IO error carrying that
    // message, without the "Failed to read JSON" prefix.
    platform::HttpReply timed_out;
    timed_out.status = 200;
    timed_out.body_error = "Operation timed out after 60000 milliseconds";
    agent->push(timed_out);
    auto result = broker->instrument_details("AAPL");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "IO error: Operation timed out after 60000 milliseconds");
}

// The URL in the error is the one carried by the reply, not one rebuilt by the broker; a transport
// failure shows only its own message.
TEST_F(SearchFixture, DetailsErrorStatusAndTransportFailure) {
    agent->push(FakeHttpAgent::reply(404, "no such symbol", {}, "https://dx.test/api/instruments/info?symbol=ZZZ"));
    auto status = broker->instrument_details("ZZZ");
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().display(),
              "HTTP error: HTTP 404 from https://dx.test/api/instruments/info?symbol=ZZZ: no such symbol");

    agent->push(FakeHttpAgent::transport("Connection refused"));
    auto transport = broker->instrument_details("ZZZ");
    ASSERT_FALSE(transport.has_value());
    EXPECT_EQ(transport.error().display(), "HTTP error: Connection refused");
}

namespace {

// Builds an expected row. Fields after the name default to absent, so most cases give only id and
// name.
SymbolSuggestion row(std::optional<std::string> id, std::optional<std::string> name,
                     std::optional<std::string> description = std::nullopt,
                     std::optional<std::string> type = std::nullopt, std::optional<std::string> exchange = std::nullopt,
                     std::optional<double> tick_size = std::nullopt) {
    return {std::move(id), std::move(name), std::move(description), std::move(type), std::move(exchange), tick_size};
}

}  // namespace

// The text is encoded as in the details request; the unreserved ~ . _ - stay literal while / and ?
// are escaped. instrumentTypes is repeated once for STOCK and once for ETF.
TEST_F(SearchFixture, SearchRequestEncodesTheTextAndRepeatsTheTypeKey) {
    for (const auto& [text, query] : std::vector<std::pair<std::string, std::string>>{
             {"AAPL", "AAPL"}, {"", ""}, {"a b&c=d#e+f", "a%20b%26c%3Dd%23e%2Bf"}, {"x~y.z_-", "x~y.z_-"},
             {"\xC3\xA9/?", "%C3%A9%2F%3F"}}) {
        agent->push(FakeHttpAgent::reply(200, "{}"));
        ASSERT_TRUE(broker->search_symbols(text).has_value()) << text;
        const auto request = agent->requests().back();
        EXPECT_EQ(request.url, "https://dx.test/api/suggest/multiasset?text=" + query +
                                   "&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE");
        expect_get_with_rest_headers(request, *broker);
    }
}

// A missing root or suggests gives no rows, and identical rows are both kept. An id of any JSON
// kind becomes text: 12345 as digits, true as "true", an object as compact JSON with sorted keys,
// e.g. {"b":1,"a":[2.5]} as {"a":[2.5],"b":1}. A null id is absent, array rows fill by position,
// and an integer tickSize of 5 reads as a double.
TEST_F(SearchFixture, SearchRowsFollowTheReply) {
    struct Case {
        std::string body;
        std::vector<SymbolSuggestion> rows;
    };
    const std::vector<Case> cases{
        {"{}", {}},
        {R"({"root":{}})", {}},
        {R"({"root":{"suggests":[]}} )", {}},
        {R"({"root":{"suggests":[{}]}})", {row(std::nullopt, std::nullopt)}},
        {R"({"root":{"suggests":[{"id":12345,"name":"AAPL","description":"Apple Inc.","type":"STOCK",)"
         R"("exchange":"NASDAQ","tickSize":0.01,"extra":{"deep":[null]}}]}})",
         {row("12345", "AAPL", "Apple Inc.", "STOCK", "NASDAQ", 0.01)}},
        {R"({"root":{"suggests":[{"id":"X-1","name":"SPY"},{"id":"X-1","name":"SPY"}]}})",
         {row("X-1", "SPY"), row("X-1", "SPY")}},
        {R"({"root":{"suggests":[{"id":true},{"id":null,"name":null,"tickSize":null},{"id":{"b":1,"a":[2.5]}},{"id":-7}]}})",
         {row("true", std::nullopt), row(std::nullopt, std::nullopt), row(R"({"a":[2.5],"b":1})", std::nullopt),
          row("-7", std::nullopt)}},
        {R"({"root":{"suggests":[[7,"QQQ"],[null,"IWM","d","ETF","ARCA",5]]}})",
         {row("7", "QQQ"), row(std::nullopt, "IWM", "d", "ETF", "ARCA", 5)}},
    };
    for (const auto& c : cases) {
        agent->push(FakeHttpAgent::reply(200, c.body));
        // The search text plays no part in these cases; only the reply body differs.
        auto result = broker->search_symbols("a");
        ASSERT_TRUE(result.has_value()) << c.body << ": " << result.error().display();
        EXPECT_EQ(*result, c.rows) << c.body;
    }
}

// One bad suggest fails the whole search even when earlier suggests read, as with {"name":"A"}
// ahead of a string tickSize; no partial list is returned.
TEST_F(SearchFixture, SearchReplyThatDoesNotReadFailsWhole) {
    struct Case {
        std::string body;
        std::string fault;  // part of the reader's description
    };
    const std::vector<Case> cases{
        {"", "EOF"},
        {R"({"root":null})", "invalid type: null"},
        {R"({"root":{"suggests":null}})", "invalid type: null"},
        {R"({"root":{"suggests":[{"name":"A"},{"tickSize":"0.01"}]}})", "invalid type"},
        {R"({"root":{"suggests":[{"name":5}]}})", "invalid type"},
        {R"({"root":{"suggests":[{"id":1,"id":2}]}})", "duplicate field `id`"},
        {R"({"root":{"suggests":[]}} [])", "trailing characters"},
    };
    for (const auto& c : cases) {
        agent->push(FakeHttpAgent::reply(200, c.body));
        auto result = broker->search_symbols("a");
        ASSERT_FALSE(result.has_value()) << c.body;
        EXPECT_EQ(result.error().kind(), BrokerError::Kind::Io) << c.body;
        EXPECT_TRUE(result.error().text().starts_with("Failed to read JSON: ")) << result.error().text();
        EXPECT_NE(result.error().text().find(c.fault), std::string::npos) << result.error().text();
    }
}

// The search maps a status and a transport failure into errors the same way the details call does.
TEST_F(SearchFixture, SearchErrorStatusAndTransportFailure) {
    agent->push(FakeHttpAgent::reply(404, "Not Found", {}, "https://dx.test/api/suggest/multiasset?text=a"));
    auto status = broker->search_symbols("a");
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().display(), "HTTP error: HTTP 404 from https://dx.test/api/suggest/multiasset?text=a: Not Found");

    agent->push(FakeHttpAgent::transport("Could not resolve host: dx.test"));
    auto transport = broker->search_symbols("a");
    ASSERT_FALSE(transport.has_value());
    EXPECT_EQ(transport.error().display(), "HTTP error: Could not resolve host: dx.test");
}

// 100000 levels under a declared field end in an Io error instead of exhausting the stack. The
// same depth under an undeclared key is walked over, and the rest of the reply still gives its one
// row.
TEST_F(SearchFixture, DeeplyNestedRepliesEndInAnErrorOrAreSkipped) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    agent->push(FakeHttpAgent::reply(200, R"({"root":{"suggests":[{"id":)" + deep + "}]}}"));
    auto nested_id = broker->search_symbols("a");
    ASSERT_FALSE(nested_id.has_value());
    EXPECT_EQ(nested_id.error().kind(), BrokerError::Kind::Io);

    agent->push(FakeHttpAgent::reply(200, R"({"root":{"skipped":)" + deep + R"(,"suggests":[{"name":"A"}]}})"));
    auto skipped = broker->search_symbols("a");
    ASSERT_TRUE(skipped.has_value()) << skipped.error().display();
    EXPECT_EQ(skipped->size(), 1u);

    auto details_id = details(R"({"id":)" + deep + "}");
    ASSERT_FALSE(details_id.has_value());
    EXPECT_EQ(details_id.error().kind(), BrokerError::Kind::Io);
}
