#pragma once
// The machine's local time: its UTC offset from the system's time-zone information,
// and the text of a local moment.

#include <chrono>
#include <optional>
#include <string>

namespace tolvane::platform {

using SysNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// The local UTC offset in effect at `when`; nothing when the system cannot tell.
std::optional<std::chrono::seconds> local_utc_offset(SysNanos when);

// "2026-03-08 09:15:02.123 +01:00": local date and time of `when` under `offset`, with a
// fraction of 3, 6 or 9 digits (the fewest that hold it exactly; none when zero).
std::string local_time_text(SysNanos when, std::chrono::seconds offset);

}  // namespace tolvane::platform
