/*
 * Tests the conversion of a moment to the start of its New York calendar day in epoch
 * milliseconds, the Eastern abbreviation and text, and the local-time text and offset helpers.
 * Cases straddle both daylight-saving changes and use zones on either side of New York. One test
 * compares the compiled rule with the system zone database for every day from 2007 through 2036.
 */
#include "platform/local_time.hpp"
#include "text/eastern_time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

using namespace tolvane;
using namespace std::chrono;

namespace {

// For example, 8 March 2026 plus 5 h is New York midnight that day under UTC-5.
std::int64_t epoch_ms(sys_days day, hours hour) { return duration_cast<milliseconds>((day + hour).time_since_epoch()).count(); }

// Sets TZ for the test's lifetime and restores it afterwards.
class ScopedTz {
public:
    // Any existing TZ is saved for the destructor; tzset makes the C time functions read TZ again.
    explicit ScopedTz(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTz() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Left empty when TZ was unset, so the destructor unsets TZ instead of setting it to a saved
    // value.
    std::optional<std::string> saved_;
};

}  // namespace

TEST(MidnightEastern, LocalDateTakenToNewYorkMidnight) {
    struct Case {
        const char* name;
        sys_days utc_day;
        hours utc_hour;
        seconds local_offset;
        std::int64_t expected;
    };
    // New York midnight falls at 05:00 UTC under EST (UTC-5) and at 04:00 under EDT. On both
    // switch days, midnight comes before the change, so the old offset still applies.
    const Case cases[] = {
        {"day DST starts: midnight still EST", 2026y / March / 8, hours(12), seconds(0), epoch_ms(2026y / March / 8, hours(5))},
        {"day after DST starts", 2026y / March / 9, hours(12), seconds(0), epoch_ms(2026y / March / 9, hours(4))},
        {"day DST ends: midnight still EDT", 2026y / November / 1, hours(12), seconds(0), epoch_ms(2026y / November / 1, hours(4))},
        {"day after DST ends", 2026y / November / 2, hours(12), seconds(0), epoch_ms(2026y / November / 2, hours(5))},
        // 01:00 UTC is 10:00 in Tokyo on the 15th, while New York is still on the 14th:
        // the window starts at New York's coming midnight, after now.
        {"zone ahead of New York", 2026y / June / 15, hours(1), hours(9), epoch_ms(2026y / June / 15, hours(4))},
        {"zone behind UTC", 2026y / January / 10, hours(3), hours(-8), epoch_ms(2026y / January / 9, hours(5))},
    };
    for (const auto& c : cases) {
        const auto now = sys_time<nanoseconds>(c.utc_day + c.utc_hour);
        EXPECT_EQ(midnight_eastern_ms(now, c.local_offset), c.expected) << c.name;
    }
    // Confirms that the Tokyo result lies after the given moment, not at the New York day already
    // under way.
    const auto tokyo_now = sys_time<nanoseconds>(sys_days{2026y / June / 15} + hours(1));
    EXPECT_GT(*midnight_eastern_ms(tokyo_now, hours(9)), epoch_ms(2026y / June / 15, hours(1)));
}

// The compiled-in rule against the system's zone database, every day of three decades.
TEST(MidnightEastern, AgreesWithTheZoneDatabase) {
    if (!std::filesystem::exists("/usr/share/zoneinfo/America/New_York")) GTEST_SKIP() << "no tzdata";
    ScopedTz zone("America/New_York");
    for (sys_days day = 2007y / January / 1; day < sys_days{2037y / January / 1}; day += days(1)) {
        const year_month_day date{day};
        std::tm midnight{};
        midnight.tm_year = static_cast<int>(date.year()) - 1900;
        midnight.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
        midnight.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
        // A value of -1 lets mktime decide whether daylight time applies, so the reference is the
        // zone database's own midnight for that date.
        midnight.tm_isdst = -1;
        const std::time_t reference = std::mktime(&midnight);
        // Noon UTC always falls on the same New York date, so the result should equal that date's
        // midnight; the local offset of 0 keeps the local date the same as the UTC date.
        const auto ours = midnight_eastern_ms(sys_time<nanoseconds>(day + hours(12)), seconds(0));
        ASSERT_EQ(ours, std::int64_t{reference} * 1000) << static_cast<int>(date.year()) << "-"
                                                        << static_cast<unsigned>(date.month()) << "-"
                                                        << static_cast<unsigned>(date.day());
        // After mktime, tm_zone holds the abbreviation the system gives that moment.
        ASSERT_EQ(eastern_abbreviation(sys_seconds(seconds(reference))), std::string(midnight.tm_zone));
    }
}

TEST(MidnightEastern, TextShowsDateAndAbbreviation) {
    EXPECT_EQ(eastern_time_text(epoch_ms(2026y / March / 8, hours(5))), "2026-03-08 00:00:00 EST");
    EXPECT_EQ(eastern_time_text(epoch_ms(2026y / July / 1, hours(4))), "2026-07-01 00:00:00 EDT");
}

TEST(LocalTime, TextWithFractionAndOffset) {
    const auto base = sys_time<nanoseconds>(sys_days{2026y / March / 8} + hours(9) + minutes(15) + seconds(2));
    struct Case {
        nanoseconds fraction;
        seconds offset;
        const char* text;
    };
    // Fractions appear only when nonzero, with 3, 6 or 9 digits: 100 ms prints ".100" and 123456
    // µs prints ".123456". An offset of -10 h moves 09:15 UTC back to 23:15 on the day before.
    const Case cases[] = {
        {nanoseconds(0), seconds(0), "2026-03-08 09:15:02 +00:00"},
        {milliseconds(100), hours(1), "2026-03-08 10:15:02.100 +01:00"},
        {microseconds(123456), hours(-5), "2026-03-08 04:15:02.123456 -05:00"},
        {nanoseconds(123456789), hours(5) + minutes(30), "2026-03-08 14:45:02.123456789 +05:30"},
        {nanoseconds(0), hours(-10), "2026-03-07 23:15:02 -10:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::local_time_text(base + c.fraction, c.offset), c.text);
}

TEST(LocalTime, OffsetComesFromTheSystemZone) {
    const auto winter = sys_time<nanoseconds>(sys_days{2026y / January / 15});
    {
        ScopedTz zone("UTC0");
        EXPECT_EQ(platform::local_utc_offset(winter), seconds(0));
    }
    {
        // In POSIX TZ strings the sign is inverted, so "-5:30" means UTC+5:30.
        ScopedTz zone("<+0530>-5:30");
        EXPECT_EQ(platform::local_utc_offset(winter), hours(5) + minutes(30));
    }
}
