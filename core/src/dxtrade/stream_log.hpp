#pragma once
// One diagnostic line of the stream on standard error. Texts may hold any
// bytes (NUL included), so the line is written whole rather than formatted.

#include "diagnostics.hpp"

#include <string_view>

namespace tolvane::dxtrade {

inline void stream_log(std::string_view line) { diagnostic_line(line); }

}  // namespace tolvane::dxtrade
