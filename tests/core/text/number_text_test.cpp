/*
 * Tests number text for JSON and debug output: the shortest digits that read back as the same
 * double, with ".0" on whole numbers. JSON uses plain notation from 1e-5 up to below 1e16 and
 * exponent form outside that range; debug text switches to exponent form already below 1e-4.
 * Non-finite values become null in JSON and NaN or inf in debug text.
 */
#include "text/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

using namespace tolvane::json;

TEST(JsonNumber, ShortestRoundTripWithPlainAndExponentRanges) {
    struct Case {
        double value;
        const char* json;
        const char* debug;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.0, "0.0", "0.0"},
        {-0.0, "-0.0", "-0.0"},
        {100.0, "100.0", "100.0"},
        {1.5, "1.5", "1.5"},
        {-2.5, "-2.5", "-2.5"},
        {0.1, "0.1", "0.1"},
        {0.3, "0.3", "0.3"},
        {2.0 / 3.0, "0.6666666666666666", "0.6666666666666666"},
        {1234.5, "1234.5", "1234.5"},
        {1e15, "1000000000000000.0", "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0", "9999999999999998.0"},
        {1e16, "1e16", "1e16"},
        {1e21, "1e21", "1e21"},
        {1.2345e20, "1.2345e20", "1.2345e20"},
        {18446744073709551616.0, "1.8446744073709552e19", "1.8446744073709552e19"},
        {1e-5, "0.00001", "1e-5"},
        {1.5e-5, "0.000015", "1.5e-5"},
        {1e-4, "0.0001", "0.0001"},
        {9.99e-6, "9.99e-6", "9.99e-6"},
        {1.5e-7, "1.5e-7", "1.5e-7"},
        {-1.5e-7, "-1.5e-7", "-1.5e-7"},
        {5e-324, "5e-324", "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308", "1.7976931348623157e308"},
        {std::nan(""), "null", "NaN"},
        {inf, "null", "inf"},
        {-inf, "null", "-inf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_json_number(c.value), c.json) << c.json;
        EXPECT_EQ(format_debug_number(c.value), c.debug) << c.debug;
        // Finite values must read back exactly through strtod, which shows the printed digits are
        // enough to round-trip.
        if (std::isfinite(c.value)) {
            EXPECT_EQ(std::strtod(c.json, nullptr), c.value) << c.json;
        }
    }
}

TEST(JsonNumber, Integers) {
    std::string out;
    // The int64 minimum has a magnitude one past the int64 maximum, and the uint64 maximum needs
    // all 20 digits.
    append_integer(out, std::numeric_limits<std::int64_t>::min());
    out += ' ';
    append_integer(out, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(out, "-9223372036854775808 18446744073709551615");
}
