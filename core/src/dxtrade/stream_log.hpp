#pragma once
// One diagnostic line of the stream on standard error. Texts may hold any
// bytes (NUL included), so the line is written whole rather than formatted.

#include <cstdio>
#include <string>
#include <string_view>

namespace tolvane::dxtrade {

inline void stream_log(std::string line) {
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace tolvane::dxtrade
