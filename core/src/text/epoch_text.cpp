#include "text/epoch_text.hpp"

#include <chrono>
#include <cstdio>

namespace tolvane {

std::string format_epoch_millis(std::int64_t ms) {
    using namespace std::chrono;
    // 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z in epoch seconds; checked
    // before any conversion so that no arithmetic can overflow.
    constexpr std::int64_t first_second = -62167219200;
    constexpr std::int64_t last_second = 253402300799;
    std::int64_t seconds = ms / 1000;
    if (ms % 1000 < 0) --seconds;  // floor for instants before 1970
    if (seconds < first_second || seconds > last_second) return {};
    const sys_seconds instant{std::chrono::seconds{seconds}};
    const sys_days day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::seconds> time{instant - day};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    return buffer;
}

}  // namespace tolvane
