#pragma once
// UTF-8 inside the program, UTF-16 at the Windows API: the conversions both
// ways, the environment read through them, and the path form the file calls take.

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

// `path` as the file calls take it at any length, past the 260 characters a
// program without a long-path manifest is held to: made absolute and
// normalised as Windows itself would (GetFullPathNameW: `/`, `.`, `..`), then
// in its \\?\ form (\\?\UNC\server\share\... for a share). Paths already in
// that form or naming a device (\\.\...) pass as they are; empty stays empty.
std::wstring system_path(std::string_view path);

// `path` without its \\?\ or \\?\UNC\ prefix, as a user would write it.
std::wstring without_long_prefix(std::wstring_view path);

// An environment variable as UTF-8 (to_utf8); nothing when it is not set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace tolvane::platform::windows
