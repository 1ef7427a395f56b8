#pragma once
// Small UTF-8 helpers: validation, code-point counts, lossy decoding.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

bool is_valid_utf8(std::string_view text);

// Number of code points in valid UTF-8 text (each invalid byte counts as one).
std::size_t utf8_length(std::string_view text);

// Text with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace tolvane
