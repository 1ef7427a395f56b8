#include "text/eastern_time.hpp"

#include <cstdio>

namespace tolvane {
namespace {

using namespace std::chrono;

constexpr hours standard_offset{-5};
constexpr hours daylight_offset{-4};

bool daylight_at(sys_seconds instant) {
    const year y = year_month_day{floor<days>(instant)}.year();
    // 02:00 EST on the second Sunday of March, 02:00 EDT on the first Sunday of November.
    const sys_seconds starts = sys_days{y / March / Sunday[2]} + hours(2) - standard_offset;
    const sys_seconds ends = sys_days{y / November / Sunday[1]} + hours(2) - daylight_offset;
    return instant >= starts && instant < ends;
}

seconds eastern_offset(sys_seconds instant) { return daylight_at(instant) ? daylight_offset : standard_offset; }

}  // namespace

std::optional<std::int64_t> midnight_eastern_ms(sys_time<nanoseconds> now, seconds local_offset) {
    const local_days date{floor<days>(now + local_offset).time_since_epoch()};
    // Midnight is an instant under EST or under EDT exactly when that offset is the one
    // in effect at it; the wall-clock time is single when exactly one of them fits.
    std::optional<sys_seconds> found;
    int fits = 0;
    for (const seconds offset : {seconds(standard_offset), seconds(daylight_offset)}) {
        const sys_seconds instant{date.time_since_epoch() - offset};
        if (eastern_offset(instant) != offset) continue;
        found = instant;
        ++fits;
    }
    if (fits != 1) return std::nullopt;
    return duration_cast<milliseconds>(found->time_since_epoch()).count();
}

std::string_view eastern_abbreviation(sys_seconds instant) { return daylight_at(instant) ? "EDT" : "EST"; }

std::string eastern_time_text(std::int64_t epoch_ms) {
    const sys_seconds instant = floor<seconds>(sys_time<milliseconds>(milliseconds(epoch_ms)));
    const auto local = instant + eastern_offset(instant);
    const auto day = floor<days>(local);
    const year_month_day date{day};
    const hh_mm_ss time{local - day};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02lld:%02lld:%02lld ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    return std::string(buffer) + std::string(eastern_abbreviation(instant));
}

}  // namespace tolvane
