#pragma once
// New York time with the US Eastern rule compiled in (no zone files are read):
// EST (UTC-5), and EDT (UTC-4) from the second Sunday of March to the first Sunday
// of November, both changes at 02:00 local time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// 00:00 of the local calendar date of `now` (local = UTC + `local_offset`), taken as a
// wall-clock time in New York, in epoch milliseconds. Nothing when that wall-clock time
// is not exactly one instant (a gap or a repeated hour at midnight).
std::optional<std::int64_t> midnight_eastern_ms(std::chrono::sys_time<std::chrono::nanoseconds> now,
                                                std::chrono::seconds local_offset);

// "EDT" or "EST": the abbreviation in effect in New York at `instant`.
std::string_view eastern_abbreviation(std::chrono::sys_seconds instant);

// "2026-03-08 00:00:00 EST": the New York date, time and abbreviation of an instant.
std::string eastern_time_text(std::int64_t epoch_ms);

}  // namespace tolvane
