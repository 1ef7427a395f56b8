#pragma once
// format_epoch_millis(ms): UTC "%Y-%m-%dT%H:%M:%SZ" of the whole second at or
// before ms (milliseconds dropped, never rounded up); "" for an instant whose
// year falls outside 0..9999.

#include <cstdint>
#include <string>

namespace tolvane {

std::string format_epoch_millis(std::int64_t ms);

}  // namespace tolvane
