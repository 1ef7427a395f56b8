#include "platform/local_time.hpp"

#include <windows.h>

namespace tolvane::platform {
namespace {

using namespace std::chrono;

// The moment a DST rule's transition falls in `year`, as local wall time
// counted in seconds from the epoch. The rule is either a fixed date
// (wYear set) or "the n-th weekday of the month" (wDay 5 meaning the last).
sys_seconds transition(const SYSTEMTIME& rule, int year) {
    const auto month_of = std::chrono::month(rule.wMonth);
    sys_days day;
    if (rule.wYear != 0) {
        day = sys_days(std::chrono::year(year) / month_of / std::chrono::day(rule.wDay));
    } else {
        const weekday wanted(rule.wDayOfWeek);
        if (rule.wDay >= 5) {
            day = sys_days(std::chrono::year(year) / month_of / wanted[last]);
        } else {
            day = sys_days(std::chrono::year(year) / month_of / wanted[rule.wDay]);
        }
    }
    return day + hours(rule.wHour) + minutes(rule.wMinute) + seconds(rule.wSecond);
}

}  // namespace

// Bias is minutes west of UTC: local = UTC - (Bias + StandardBias or DaylightBias).
std::optional<seconds> local_utc_offset(SysNanos when) {
    const auto moment = floor<seconds>(when);
    const int year = static_cast<int>(year_month_day(floor<days>(moment)).year());
    TIME_ZONE_INFORMATION zone{};
    if (!::GetTimeZoneInformationForYear(static_cast<USHORT>(year), nullptr, &zone)) return std::nullopt;
    const minutes standard(-(zone.Bias + zone.StandardBias));
    if (zone.DaylightDate.wMonth == 0 || zone.StandardDate.wMonth == 0) return seconds(standard);
    const minutes daylight(-(zone.Bias + zone.DaylightBias));
    // Each transition is given in the local time in effect just before it.
    const sys_seconds utc_start = transition(zone.DaylightDate, year) - standard;
    const sys_seconds utc_end = transition(zone.StandardDate, year) - daylight;
    const bool in_daylight = utc_start < utc_end ? (moment >= utc_start && moment < utc_end)
                                                 : (moment >= utc_start || moment < utc_end);
    return seconds(in_daylight ? daylight : standard);
}

}  // namespace tolvane::platform
