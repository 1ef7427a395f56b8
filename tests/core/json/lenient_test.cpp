/*
 * Tests the lenient readers on values made by parse_json. lenient_opt_f64 returns a double only
 * for JSON numbers. lenient_opt_string and lenient_string turn every value except null into text.
 * A JsonTextReader gives the same text straight from the source, and fails only when the syntax is
 * broken.
 */
#include "json/lenient.hpp"

#include <gtest/gtest.h>

using namespace tolvane::json;

TEST(Lenient, OptF64TakesNumbersOnly) {
    struct Case {
        const char* json;
        std::optional<double> value;
    };
    // A string holding a number still yields nullopt. The largest unsigned 64-bit integer has no
    // exact double, so it rounds to 2^64, which is the value expected.
    const Case cases[] = {
        {"5", 5.0},           {"-3", -3.0},   {"1.5", 1.5},        {"\"1.5\"", std::nullopt},
        {"true", std::nullopt}, {"null", std::nullopt}, {"[1]", std::nullopt}, {"{}", std::nullopt},
        {"18446744073709551615", 18446744073709551616.0},
    };
    for (const Case& c : cases) EXPECT_EQ(lenient_opt_f64(*parse_json(c.json)), c.value) << c.json;
}

TEST(Lenient, StringForms) {
    struct Case {
        const char* json;
        std::optional<std::string> text;
    };
    // Numbers keep their source spelling, so 2.0 and 1e21 come back unchanged. Arrays and objects
    // come back compact, with object keys in ascending order.
    const Case cases[] = {
        {"null", std::nullopt},
        {"\"abc\"", "abc"},
        {"\"\"", ""},
        {"123", "123"},
        {"-7", "-7"},
        {"1.5", "1.5"},
        {"2.0", "2.0"},
        {"0.1", "0.1"},
        {"1e21", "1e21"},
        {"1e-7", "1e-7"},
        {"18446744073709551615", "18446744073709551615"},
        {"true", "true"},
        {"false", "false"},
        {"[1, \"a\", null, {\"y\": 1.0}]", "[1,\"a\",null,{\"y\":1.0}]"},
        {"{\"b\": 1, \"a\": \"x\\\"\"}", "{\"a\":\"x\\\"\",\"b\":1}"},
    };
    for (const Case& c : cases) {
        const Json v = *parse_json(c.json);
        EXPECT_EQ(lenient_opt_string(v), c.text) << c.json;
        // lenient_string gives null the same result as the empty JSON string "".
        EXPECT_EQ(lenient_string(v), c.text.value_or("")) << c.json;
        JsonTextReader reader(c.json);
        // The text form nests two optionals: the outer one fails on broken syntax, and the inner
        // one holds the text, or nullopt for null.
        auto from_text = lenient_opt_string(reader);
        ASSERT_TRUE(from_text) << c.json;
        EXPECT_EQ(*from_text, c.text) << c.json;
    }
    JsonTextReader broken("[1,");
    EXPECT_FALSE(lenient_opt_string(broken));
}
