/*
 * Tests format_epoch_millis, which prints milliseconds as a UTC timestamp cut to whole seconds and
 * gives an empty string outside year 0 through year 9999.
 */
#include "text/epoch_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

TEST(FormatEpochMillis, WholeSecondsInUtcAndEmptyOutsideTheRange) {
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    // 1735689599999 drops its 999 ms and stays in 2024. Both int64 extremes give empty text rather
    // than wrapping around.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1735689599999, "2024-12-31T23:59:59Z"},
        {1735689600000, "2025-01-01T00:00:00Z"},
        {-1000, "1969-12-31T23:59:59Z"},
        {-86400000, "1969-12-31T00:00:00Z"},
        {253402300799999, "9999-12-31T23:59:59Z"},
        {253402300800000, ""},
        {-62167219200000, "0000-01-01T00:00:00Z"},
        {-62167219201000, ""},
        {std::numeric_limits<std::int64_t>::max(), ""},
        {std::numeric_limits<std::int64_t>::min(), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tolvane::format_epoch_millis(c.ms), c.text) << c.ms;
}
