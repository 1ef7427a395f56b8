/*
 * Formats a moment as local date-and-time text. The offset is added to the UTC time, and the
 * result is split into a calendar day and a time of day. It is printed with the shortest exact
 * fraction and a ±hh:mm suffix.
 */
#include "platform/local_time.hpp"

#include <cstdio>

namespace tolvane::platform {

std::string local_time_text(SysNanos when, std::chrono::seconds offset) {
    using namespace std::chrono;
    const auto local = when + offset;
    // floor, not truncation, so a moment before the epoch still gets its own day and a time of day
    // from 0 up to 24 hours.
    const auto day = floor<days>(local);
    const year_month_day date{day};
    const hh_mm_ss time{floor<nanoseconds>(local - day)};
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    std::string text = buffer;

    // For example, 123000000 ns divides by 1000000 and prints ".123". 123456000 ns prints
    // ".123456". 5 ns prints ".000000005".
    const long long fraction = time.subseconds().count();
    if (fraction != 0) {
        if (fraction % 1'000'000 == 0) {
            std::snprintf(buffer, sizeof buffer, ".%03lld", fraction / 1'000'000);
        } else if (fraction % 1'000 == 0) {
            std::snprintf(buffer, sizeof buffer, ".%06lld", fraction / 1'000);
        } else {
            std::snprintf(buffer, sizeof buffer, ".%09lld", fraction);
        }
        text += buffer;
    }

    // Integer division drops any seconds past whole minutes. For example, -5400 s gives -90
    // minutes, a magnitude of 90, and prints " -01:30".
    const long long total_minutes = offset.count() / 60;
    const long long magnitude = total_minutes < 0 ? -total_minutes : total_minutes;
    std::snprintf(buffer, sizeof buffer, " %c%02lld:%02lld", total_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text + buffer;
}

}  // namespace tolvane::platform
