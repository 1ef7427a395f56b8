/*
 * Build version strings: the bare number, and the program name with it.
 */
#pragma once

namespace tolvane::cli {

inline constexpr const char* version_number = "0.9.144 (99cfe9f8)";
inline constexpr const char* version_text = "tolvane-cli 0.9.144 (99cfe9f8)";

}  // namespace tolvane::cli
