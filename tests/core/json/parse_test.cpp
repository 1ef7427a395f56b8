/*
 * Tests parse_json, which builds a Json from text, and to_compact, which writes it back. It checks
 * the number kind each literal gets, how escapes decode, how repeated keys resolve, and the exact
 * error text for each syntax fault. An error's text() adds "at line L column C" to its message
 * field. Nesting depth is limited while parsing. JsonTextReader's skip_value checks syntax but has
 * no depth limit, and read_value continues from where the skip stopped.
 */
#include "json/parse.hpp"
#include "json/writer.hpp"

#include <gtest/gtest.h>

using namespace tolvane::json;

TEST(ParseJson, NumberKinds) {
    struct Case {
        const char* text;
        Json::value_t type;
        const char* compact;
    };
    // A non-negative literal that fits 64 bits is unsigned, and a negative one that fits int64 is
    // signed. Anything else becomes a double, which always prints with a fraction or exponent, so
    // 5e0 writes as 5.0. -0 is an integer, so its sign is lost, and 1e-400 underflows to 0.0
    // rather than failing.
    const Case cases[] = {
        {"5", Json::value_t::number_unsigned, "5"},
        {"-5", Json::value_t::number_integer, "-5"},
        {"5.0", Json::value_t::number_float, "5.0"},
        {"5e0", Json::value_t::number_float, "5.0"},
        {"18446744073709551615", Json::value_t::number_unsigned, "18446744073709551615"},
        {"18446744073709551616", Json::value_t::number_float, "1.8446744073709552e19"},
        {"-9223372036854775808", Json::value_t::number_integer, "-9223372036854775808"},
        {"-9223372036854775809", Json::value_t::number_float, "-9.223372036854776e18"},
        {"1e-400", Json::value_t::number_float, "0.0"},
        {"-0", Json::value_t::number_integer, "0"},
    };
    for (const Case& c : cases) {
        auto v = parse_json(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().text();
        EXPECT_EQ(v->type(), c.type) << c.text;
        EXPECT_EQ(to_compact(*v), c.compact) << c.text;
    }
}

TEST(ParseJson, ValuesAndEscapes) {
    auto v = parse_json(R"( {"b": [true, false, null], "a": "x\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00", "a": 2} )");
    ASSERT_TRUE(v) << v.error().text();
    // Objects keep ascending key order; the repeated key keeps its last value.
    EXPECT_EQ(to_compact(*v), R"({"a":2,"b":[true,false,null]})");
    auto s = parse_json(R"("\u00e9\ud83d\ude00\u0001")");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get_ref<const std::string&>(), "\xc3\xa9\xf0\x9f\x98\x80\x01");
    EXPECT_EQ(to_compact(*s), "\"\xc3\xa9\xf0\x9f\x98\x80\\u0001\"");
}

TEST(ParseJson, ErrorsCarryReaderTextAndPosition) {
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}\n\n  {}", "trailing characters at line 3 column 3"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 7"},
        {std::string("\"a\x01\""), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {std::string("\"\xff\""), "invalid unicode code point at line 1 column 3"},
    };
    for (const Case& c : cases) {
        auto v = parse_json(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error().text(), c.error) << c.text;
    }
}

TEST(ParseJson, NestingLimitIsEnforcedWhileReading) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The default limit admits 127 nested arrays. At 128 the error names column 128, the bracket
    // that crossed the limit.
    EXPECT_TRUE(parse_json(nested(127)));
    auto too_deep = parse_json(nested(128));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().text(), "recursion limit exceeded at line 1 column 128");
    // A second argument sets the limit, so 3 levels pass and 4 fail.
    EXPECT_TRUE(parse_json(nested(3), 3));
    EXPECT_FALSE(parse_json(nested(4), 3));
    // A huge nesting fails at the limit, long before the end of the text.
    auto huge = parse_json(std::string(1'000'000, '[') );
    ASSERT_FALSE(huge);
    // message holds the bare text without the position, so the huge case need not work out a
    // column.
    EXPECT_EQ(huge.error().message, "recursion limit exceeded");
    // Objects count towards the same nesting limit as arrays.
    EXPECT_FALSE(parse_json(std::string(500'000, '{')));
}

TEST(JsonTextReader, SkipsValuesOfAnyDepthAndChecksTheirSyntax) {
    // 200,000 levels are skipped without any limit, and finish then accepts the trailing space.
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']') + " ";
    JsonTextReader ok(deep);
    EXPECT_TRUE(ok.skip_value());
    EXPECT_TRUE(ok.finish());

    // Skipping still checks syntax. A trailing comma, a missing colon, unclosed input, a bad value
    // deep inside, or a stray comma all make it fail.
    const char* bad[] = {"[1,]", "{\"a\" 1}", "[[[", "{\"a\":[1,{\"b\":x}]}", "{,}"};
    for (const char* text : bad) {
        JsonTextReader r(text);
        EXPECT_FALSE(r.skip_value()) << text;
    }
    JsonTextReader mixed(R"({"a":[1,{"b":"}"}],"c":{}} 7)");
    // The "}" inside the string does not close the object. After the skip the reader stands at the
    // next top-level value, 7.
    EXPECT_TRUE(mixed.skip_value());
    auto seven = mixed.read_value();
    ASSERT_TRUE(seven);
    EXPECT_EQ(*seven, Json(7));
}
