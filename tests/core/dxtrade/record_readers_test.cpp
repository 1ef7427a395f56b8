/*
 * Unit tests for the DxTrade record readers, which turn parsed JSON values, or raw text in the
 * instrument case, into Order, Position, Instrument, AccountMetrics and PositionKey records. Each
 * reader returns either a record or an error whose text names the offending JSON kind and the
 * Rust-style type it expected. The tests pin down which fields are lenient, turning a wrong kind
 * into an absent value, and which are strict, failing the whole list. They also cover the
 * positional array form of records and a fuzz loop that only requires the readers to finish
 * without crashing.
 */
#include "dxtrade/record_readers.hpp"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::dxtrade;
using namespace tolvane::json;

namespace {

// Parses text that is expected to be valid JSON; a parse failure is recorded as a test failure
// with the text, and the default Json is returned so the caller can still run.
Json parse(std::string_view text) {
    auto v = parse_json(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Json();
}

}  // namespace

TEST(DomainReaders, EmptyObjectsAndArraysGiveRecordsWithEveryFieldAbsent) {
    // Both an empty object and an empty array must give a record with every optional field unset,
    // so the positional array form with no elements means the same as the keyed form.
    for (const char* text : {"{}", "[]"}) {
        // Orders are read only as a list, so each form is wrapped in an outer array and the first
        // element is checked.
        auto orders = read_order_list(parse(std::string("[") + text + "]"));
        ASSERT_TRUE(orders);
        EXPECT_EQ(orders->at(0), Order{});
        EXPECT_EQ(*read_position(parse(text)), Position{});
        EXPECT_EQ(*read_instrument(parse(text)), Instrument{});
        EXPECT_EQ(*read_account_metrics(parse(text)), AccountMetrics{});
        EXPECT_EQ(*read_position_key(parse(text)), PositionKey{});
    }
    // A JSON null is read successfully into an empty optional rather than an error, which sets
    // these two readers apart from the struct readers that reject null.
    EXPECT_EQ(*read_account_metrics(parse("null")), std::nullopt);
    EXPECT_EQ(*read_position_key(parse("null")), std::nullopt);
}

// Id fields accept numbers and keep them as their JSON text ("12345", "7.5"); numeric fields given
// a string or boolean become absent rather than failing; integers widen to double; instruments is
// kept as raw JSON; unknown keys are ignored.
TEST(DomainReaders, OrderLenientAndStrictFields) {
    auto orders = read_order_list(parse(R"([{"orderId":12345,"orderChainId":7.5,"quantity":"10","limitPrice":true,
        "averagePrice":1,"version":3,"instruments":{"AAPL":{"x":1}},"legs":[{"price":"1","quantity":2}],
        "createdTime":1700000000000,"unknown":{"deep":[1,2]}}])"));
    ASSERT_TRUE(orders) << orders.error().text();
    const Order& o = orders->at(0);
    EXPECT_EQ(o.orderId, "12345");
    EXPECT_EQ(o.orderChainId, "7.5");
    EXPECT_EQ(o.quantity, std::nullopt);
    EXPECT_EQ(o.limitPrice, std::nullopt);
    EXPECT_EQ(o.averagePrice, 1.0);
    EXPECT_EQ(o.version, 3);
    EXPECT_EQ(o.instruments, parse(R"({"AAPL":{"x":1}})"));
    ASSERT_TRUE(o.legs);
    EXPECT_EQ(o.legs->at(0).price, std::nullopt);
    EXPECT_EQ(o.legs->at(0).quantity, 2.0);
    EXPECT_EQ(o.createdTime, 1700000000000);

    // In the positional form the first slot is the account and the second the order id, with the
    // number 7 stored as the text "7".
    auto positional = read_order_list(parse(R"([["A1",7]])"));
    ASSERT_TRUE(positional);
    Order expected;
    expected.account = "A1";
    expected.orderId = "7";
    EXPECT_EQ(positional->at(0), expected);

    // A null legs field leaves legs unset, while an empty array gives a present but empty list, so
    // the two stay distinguishable.
    auto no_legs = read_order_list(parse(R"([{"legs":null},{"legs":[]}])"));
    ASSERT_TRUE(no_legs);
    EXPECT_FALSE(no_legs->at(0).legs);
    ASSERT_TRUE(no_legs->at(1).legs);
    EXPECT_TRUE(no_legs->at(1).legs->empty());
}

// Strict fields (version, legs, finalStatus, createdTime, list and element shapes) fail the whole
// read with one exact error text, even when other elements such as the leading {} were fine.
TEST(DomainReaders, OneBadFieldFailsTheWholeList) {
    struct Case {
        const char* json;
        const char* error;
    };
    // The two 29-element positional cases show that a wrong-typed first element is reported as a
    // type error before the array length is rejected.
    const Case cases[] = {
        {R"({})", "invalid type: map, expected a sequence"},
        {R"([{"version":3.0}])", "invalid type: floating point `3.0`, expected i64"},
        {R"([{},{"version":"3"}])", "invalid type: string \"3\", expected i64"},
        {R"([{"legs":{}}])", "invalid type: map, expected a sequence"},
        {R"([{"legs":[{"instrument":1}]}])", "invalid type: integer `1`, expected a string"},
        {R"([{"legs":[null]}])", "invalid type: null, expected struct OrderLeg"},
        {R"([null])", "invalid type: null, expected struct Order"},
        {R"([5])", "invalid type: integer `5`, expected struct Order"},
        {R"(["x"])", "invalid type: string \"x\", expected struct Order"},
        {R"([{"finalStatus":"true"}])", "invalid type: string \"true\", expected a boolean"},
        {R"([{"createdTime":9223372036854775808}])", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"([[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]])",
         "invalid type: integer `0`, expected a string"},
        {R"([[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,
             null,null,null,null,null,null,null,null,null]])",
         "invalid length 29, expected fewer elements in array"},
    };
    for (const Case& c : cases) {
        auto r = read_order_list(parse(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().text(), c.error) << c.json;
    }
}

// Position, instrument and metrics readers treat numeric ids like orders do (7 becomes "7"), while
// quantity, precision, lotSize and metric fields are strict about their kind.
TEST(DomainReaders, PositionsInstrumentsAndMetrics) {
    auto p = read_position(parse(R"({"positionKey":{"instrumentId":7,"positionCode":"P1"},"quantity":-5,
        "takeProfit":{"price":1},"stopLoss":[1]})"));
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->positionKey, (PositionKey{"7", "P1"}));
    EXPECT_EQ(p->quantity, -5.0);
    EXPECT_EQ(p->takeProfit, parse(R"({"price":1})"));

    // The positional metrics form fills fields in slot order, here availableFunds from 1 and
    // openPl from 2, leaving the rest unset.
    auto m = read_account_metrics(parse("[1,2]"));
    ASSERT_TRUE(m);
    AccountMetrics expected;
    expected.availableFunds = 1.0;
    expected.openPl = 2.0;
    EXPECT_EQ(*m, expected);

    auto i = read_instrument(parse(R"({"id":42,"symbol":"AAPL","precision":2,"additionalFields":{"k":"v"},"open":true})"));
    ASSERT_TRUE(i) << i.error().text();
    EXPECT_EQ(i->id, "42");
    EXPECT_EQ(i->precision, 2);
    EXPECT_EQ(i->additionalFields->size(), 1u);

    struct Case {
        const char* json;
        const char* error;
    };
    // A positionKey given as a string, or a non-string positionCode, fails the whole position, as
    // does a top-level number in place of an object.
    const Case positions[] = {
        {R"({"positionKey":{"positionCode":5}})", "invalid type: integer `5`, expected a string"},
        {R"({"positionKey":"k"})", "invalid type: string \"k\", expected struct PositionKey"},
        {R"({"quantity":"5"})", "invalid type: string \"5\", expected f64"},
        {R"(3)", "invalid type: integer `3`, expected struct Position"},
    };
    for (const Case& c : positions) {
        auto r = read_position(parse(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().text(), c.error) << c.json;
    }
    const Case instruments[] = {
        {R"({"additionalFields":{"k":1}})", "invalid type: integer `1`, expected a string"},
        {R"({"precision":3000000000})", "invalid value: integer `3000000000`, expected i32"},
        {R"({"precision":"2"})", "invalid type: string \"2\", expected i32"},
        {R"({"lotSize":"1"})", "invalid type: string \"1\", expected f64"},
    };
    for (const Case& c : instruments) {
        auto r = read_instrument(parse(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().text(), c.error) << c.json;
    }
    // A 13-element positional array has more slots than AccountMetrics accepts and is rejected by
    // length.
    const Case metrics[] = {
        {R"({"equity":"1"})", "invalid type: string \"1\", expected f64"},
        {R"([1,2,3,4,5,6,7,8,9,10,11,12,13])", "invalid length 13, expected fewer elements in array"},
        {R"(true)", "invalid type: boolean `true`, expected struct AccountMetrics"},
    };
    for (const Case& c : metrics) {
        auto r = read_account_metrics(parse(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().text(), c.error) << c.json;
    }
}

// The text reader checks repeated keys itself and fails on the second "id", while the parsed Json
// has already kept only the last value, so the two paths disagree on purpose.
TEST(DomainReaders, InstrumentFromTextRejectsRepeatedKeysWhereAParsedValueKeepsTheLast) {
    const char* text = R"({"id":"1","id":"2"})";
    auto from_text = read_instrument_text(text);
    ASSERT_FALSE(from_text);
    EXPECT_EQ(from_text.error().message, "duplicate field `id`");
    auto from_value = read_instrument(parse(text));
    ASSERT_TRUE(from_value);
    EXPECT_EQ(from_value->id, "2");

    // Surrounding whitespace and nested unknown values are accepted by the text reader.
    auto ok = read_instrument_text(R"( {"id":7,"symbol":"X","extra":[[{}]]} )");
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->id, "7");
    // Trailing content after the first value and empty input are both rejected.
    EXPECT_FALSE(read_instrument_text(R"({"symbol":"X"}{})"));
    EXPECT_FALSE(read_instrument_text(""));
    auto bad_kind = read_instrument_text(R"({"precision":"2"})");
    ASSERT_FALSE(bad_kind);
    // Errors from the text reader carry a line and column appended to the same message the value
    // reader gives.
    EXPECT_EQ(bad_kind.error().text(), "invalid type: string \"2\", expected i32 at line 1 column 16");
}

// Applies 1 to 4 random edits (replace, erase or insert a character from a small set of
// JSON-significant bytes, including invalid UTF-8) to a valid sample, 5000 times; any result or
// error is accepted, only a crash fails.
TEST(DomainReaders, MangledInputGivesAValueOrAnErrorNeverACrash) {
    const std::string sample =
        R"([{"orderId":1,"legs":[{"price":1.5,"quantity":-2}],"instruments":{"A":[1,{"b":null}]},"version":3,)"
        R"("status":"W\u00e9","createdTime":-1}, ["A",2,"c",4,"d","e",5,"t","i","s",true]])";
    const char alphabet[] = "{}[]\",:0-1e.9tfn\\u \xff\xc3";
    std::uint32_t seed = 12345;
    // A fixed seed with a linear congruential step keeps every run mutating the same way, so a
    // failure can be reproduced.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 5000; ++round) {
        std::string text = sample;
        const int edits = 1 + static_cast<int>(next() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = next() % text.size();
            switch (next() % 3) {
            // sizeof alphabet minus one leaves out the terminating NUL of the string literal.
            case 0: text[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
            case 1: text.erase(at, 1 + next() % 3); break;
            default: text.insert(at, 1, alphabet[next() % (sizeof alphabet - 1)]); break;
            }
            // Refilling an emptied text keeps the next text.size() modulo from dividing by zero.
            if (text.empty()) text = "[";
        }
        if (auto value = parse_json(text)) {
            (void)read_order_list(*value);
            // Single-record readers are fed the first element of any parsed array so that they
            // also see mangled objects.
            if (value->is_array() && !value->empty()) {
                (void)read_instrument(value->front());
                (void)read_position(value->front());
                (void)read_account_metrics(value->front());
            }
        }
        (void)read_instrument_text(text);
    }
}
