/*
 * Asks the C library for the local UTC offset at a moment, through localtime_r and its tm_gmtoff
 * field.
 */
#include "platform/local_time.hpp"

#include <ctime>

namespace tolvane::platform {

std::optional<std::chrono::seconds> local_utc_offset(SysNanos when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(when));
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
    // tm_gmtoff is in seconds east of UTC, for example 3600 at UTC+1.
    return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace tolvane::platform
