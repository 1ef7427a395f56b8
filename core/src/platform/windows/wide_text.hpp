#pragma once
// UTF-8 inside the program, UTF-16 at the Windows API: the conversions both
// ways, and the environment read through them.

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::platform::windows {

// UTF-16 to UTF-8. A lone surrogate is written as its own three-byte form,
// which is not valid UTF-8, so that the UTF-8 checks downstream refuse it.
std::string to_utf8(std::wstring_view wide);

// Whether every surrogate stands in a pair, high then low: text that to_utf8
// turns into valid UTF-8. U+0000 is a character like any other.
bool is_valid_utf16(std::wstring_view wide);

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::wstring to_wide(std::string_view text);

// An environment variable as UTF-8 (to_utf8); nothing when it is not set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace tolvane::platform::windows
