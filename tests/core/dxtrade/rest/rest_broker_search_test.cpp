/*
 * Tests the broker's two read-only lookups, instrument details and symbol search, against a fake
 * HTTP agent that replays queued replies in order and records each request. A reply is pushed
 * before each call, so the queue order must match the call order. The Lookup table lets one loop
 * run the same checks on both lookups. The checks cover how the query text is encoded into the
 * URL, how unreadable or failed replies become errors, and how reply JSON maps into Instrument and
 * SymbolSuggestion values, including extremely deep nesting.
 */
#include "core/dxtrade/rest/rest_broker_test_support.hpp"

using namespace tolvane;
using namespace tolvane::dxtrade;
using tolvane::testing::FakeHttpAgent;
using tolvane::testing::make_test_broker;

namespace {

struct SearchFixture : ::testing::Test {
    std::shared_ptr<FakeHttpAgent> agent = std::make_shared<FakeHttpAgent>();
    std::unique_ptr<DxTradeBroker> broker = make_test_broker(agent);

    // Queues one 200 reply with the given body and asks for AAPL; the symbol asked for plays no
    // part in what the reply is read into.
    Result<Instrument> details(std::string body) {
        agent->push(FakeHttpAgent::reply(200, std::move(body)));
        return broker->instrument_details("AAPL");
    }
};

// The two lookups side by side: where the text goes and what a failure gives.
struct Lookup {
    const char* name;
    std::string url_before;  // the URL up to the encoded text
    // The fixed pairs after the text, the same for every text.
    std::string url_after;
    // Captureless lambdas convert to this pointer; each drops the lookup's value and keeps only
    // its error, so both lookups fit one signature.
    Result<void> (*run)(const DxTradeBroker&, const std::string&);
};

const Lookup details_lookup{"instrument_details", "https://dx.test/api/instruments/info?symbol=",
                            "&timezoneOffset=-300&withExDividends=true",
                            [](const DxTradeBroker& b, const std::string& text) -> Result<void> {
                                if (auto r = b.instrument_details(text); !r) return std::unexpected(r.error());
                                return {};
                            }};
const Lookup search_lookup{"search_symbols", "https://dx.test/api/suggest/multiasset?text=",
                           "&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE",
                           [](const DxTradeBroker& b, const std::string& text) -> Result<void> {
                               if (auto r = b.search_symbols(text); !r) return std::unexpected(r.error());
                               return {};
                           }};
const Lookup* const lookups[] = {&details_lookup, &search_lookup};

}  // namespace

TEST_F(SearchFixture, RequestEncodesTheTextAndKeepsTheFixedPairs) {
    // A space becomes %20, not +. The separators & = # + / ? are percent-encoded, while ~ . _ -
    // stay as they are. Each byte of a multibyte UTF-8 sequence is encoded on its own, and empty
    // text still sends the parameter, empty.
    const std::vector<std::pair<std::string, std::string>> texts{
        {"AAPL", "AAPL"},       {"BRK B", "BRK%20B"}, {"a&b=c#d+e", "a%26b%3Dc%23d%2Be"},
        {"", ""},               {"\xC3\xA9", "%C3%A9"}, {"a b&c=d#e+f", "a%20b%26c%3Dd%23e%2Bf"},
        {"x~y.z_-", "x~y.z_-"}, {"\xC3\xA9/?", "%C3%A9%2F%3F"}};
    for (const Lookup* lookup : lookups) {
        for (const auto& [text, query] : texts) {
            // Each call takes one reply, so one is queued per text per lookup: 8 texts by 2
            // lookups is 16.
            agent->push(FakeHttpAgent::reply(200, "{}"));
            ASSERT_TRUE(lookup->run(*broker, text).has_value()) << lookup->name << " " << text;
            const auto request = agent->requests().back();
            EXPECT_EQ(request.url, lookup->url_before + query + lookup->url_after);
            EXPECT_EQ(request.method, platform::HttpMethod::Get);
            // Lookups are GETs with no body at all, unlike the short locate POSTs, which send an
            // empty one.
            EXPECT_FALSE(request.body.has_value());
            EXPECT_EQ(request.headers, broker->rest_headers());
        }
    }
}

TEST_F(SearchFixture, ReplyThatDoesNotReadIsAnIoError) {
    struct Case {
        const Lookup& lookup;
        std::string body;
        std::string fault;  // part of the reader's description
    };
    // Each case breaks the read in a different way: a wrong type (a string, or a fraction where an
    // integer is read), a key given twice, text after the value, a cut-off document, a bare string
    // at top level, or null where the search needs an object or array. One bad row fails the whole
    // search even when the row before it reads.
    const std::vector<Case> cases{
        {details_lookup, "", "EOF"},
        {details_lookup, R"({"precision":"2"})", "invalid type"},
        {details_lookup, R"({"precision":2.5})", "invalid type"},
        {details_lookup, R"({"symbol":"A","symbol":"B"})", "duplicate field `symbol`"},
        {details_lookup, R"({"symbol":"A"} x)", "trailing characters"},
        {details_lookup, R"({"symbol":"A")", "EOF"},
        {details_lookup, R"("AAPL")", "invalid type"},
        {details_lookup, "not json", "expected ident at line 1 column 2"},
        {search_lookup, "", "EOF"},
        {search_lookup, R"({"root":null})", "invalid type: null"},
        {search_lookup, R"({"root":{"suggests":null}})", "invalid type: null"},
        {search_lookup, R"({"root":{"suggests":[{"name":"A"},{"tickSize":"0.01"}]}})", "invalid type"},
        {search_lookup, R"({"root":{"suggests":[{"name":5}]}})", "invalid type"},
        {search_lookup, R"({"root":{"suggests":[{"id":1,"id":2}]}})", "duplicate field `id`"},
        {search_lookup, R"({"root":{"suggests":[]}} [])", "trailing characters"},
    };
    for (const auto& c : cases) {
        agent->push(FakeHttpAgent::reply(200, c.body));
        auto result = c.lookup.run(*broker, "AAPL");
        ASSERT_FALSE(result.has_value()) << c.lookup.name << " " << c.body;
        EXPECT_EQ(result.error().kind(), BrokerError::Kind::Io) << c.body;
        // Every read failure shares this prefix and carries the parser's own description after it.
        EXPECT_TRUE(result.error().text().starts_with("Failed to read JSON: ")) << result.error().text();
        EXPECT_NE(result.error().text().find(c.fault), std::string::npos) << result.error().text();
    }

    // A body cut off by timeout shows only its own text, without the read prefix that the
    // oversized body below gets; body_timed_out is what separates the two.
    platform::HttpReply timed_out;
    timed_out.status = 200;
    timed_out.body_error = "no data received for 60 seconds";
    timed_out.body_timed_out = true;
    agent->push(timed_out);
    auto result = broker->instrument_details("AAPL");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "IO error: no data received for 60 seconds");
    platform::HttpReply huge;
    huge.status = 200;
    huge.body_error = "reply body larger than 10485760 bytes";
    agent->push(huge);
    result = broker->instrument_details("AAPL");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "IO error: Failed to read JSON: reply body larger than 10485760 bytes");
}

TEST_F(SearchFixture, ErrorStatusAndTransportFailure) {
    struct Case {
        const Lookup& lookup;
        platform::HttpResult result;
        std::string display;
    };
    // The displayed URL comes from the reply, not the request: the search case asks for ZZZ yet
    // shows text=a. A status error appends the reply body, while a transport failure shows only
    // the client's text.
    const std::vector<Case> cases{
        {details_lookup, FakeHttpAgent::reply(404, "no such symbol", {}, "https://dx.test/api/instruments/info?symbol=ZZZ"),
         "HTTP error: HTTP 404 from https://dx.test/api/instruments/info?symbol=ZZZ: no such symbol"},
        {details_lookup, FakeHttpAgent::transport("Connection refused"), "HTTP error: Connection refused"},
        {search_lookup, FakeHttpAgent::reply(404, "Not Found", {}, "https://dx.test/api/suggest/multiasset?text=a"),
         "HTTP error: HTTP 404 from https://dx.test/api/suggest/multiasset?text=a: Not Found"},
        {search_lookup, FakeHttpAgent::transport("Could not resolve host: dx.test"),
         "HTTP error: Could not resolve host: dx.test"},
    };
    for (const auto& c : cases) {
        agent->push(c.result);
        auto result = c.lookup.run(*broker, "ZZZ");
        ASSERT_FALSE(result.has_value()) << c.lookup.name;
        EXPECT_EQ(result.error().display(), c.display);
    }
}

TEST_F(SearchFixture, DetailsReplyIsTheInstrumentItself) {
    // The reply object is the instrument itself. The numeric id 42 is kept as the text "42", a
    // null subtype becomes an empty optional, and the unknown nested member is ignored without
    // failing.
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

    // Surrounding whitespace is accepted, and an empty object gives a default Instrument, so no
    // member is required.
    auto empty = details("  {}  ");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, Instrument{});
}

namespace {

// Builds an expected row by position; fields left out stay empty, matching members missing from
// the reply.
SymbolSuggestion row(std::optional<std::string> id, std::optional<std::string> name,
                     std::optional<std::string> description = std::nullopt,
                     std::optional<std::string> type = std::nullopt, std::optional<std::string> exchange = std::nullopt,
                     std::optional<double> tick_size = std::nullopt) {
    return {std::move(id), std::move(name), std::move(description), std::move(type), std::move(exchange), tick_size};
}

}  // namespace

TEST_F(SearchFixture, SearchRowsFollowTheReply) {
    struct Case {
        std::string body;
        std::vector<SymbolSuggestion> rows;
    };
    // A missing root or suggests gives no rows rather than the error that a null one gives. Rows
    // keep reply order and duplicates. A non-string id is kept as its JSON text, with an object
    // re-emitted compactly and its keys sorted, while null stays empty. A row may be an array read
    // by position, so the integer 5 fills tickSize.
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
        auto result = broker->search_symbols("a");
        ASSERT_TRUE(result.has_value()) << c.body << ": " << result.error().display();
        EXPECT_EQ(*result, c.rows) << c.body;
    }
}

TEST_F(SearchFixture, DeeplyNestedRepliesEndInAnErrorOrAreSkipped) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // 100000 brackets deep inside the id, a member that is read, is reported as an Io error.
    agent->push(FakeHttpAgent::reply(200, R"({"root":{"suggests":[{"id":)" + deep + "}]}}"));
    auto nested_id = broker->search_symbols("a");
    ASSERT_FALSE(nested_id.has_value());
    EXPECT_EQ(nested_id.error().kind(), BrokerError::Kind::Io);

    // The same depth under a key the search does not read is skipped, and the row after it still
    // comes through.
    agent->push(FakeHttpAgent::reply(200, R"({"root":{"skipped":)" + deep + R"(,"suggests":[{"name":"A"}]}})"));
    auto skipped = broker->search_symbols("a");
    ASSERT_TRUE(skipped.has_value()) << skipped.error().display();
    EXPECT_EQ(skipped->size(), 1u);

    // The details read gives the same Io error for a deeply nested id.
    auto details_id = details(R"({"id":)" + deep + "}");
    ASSERT_FALSE(details_id.has_value());
    EXPECT_EQ(details_id.error().kind(), BrokerError::Kind::Io);
}
