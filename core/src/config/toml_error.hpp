#pragma once
// The text of a TOML error: position block (line, column, gutter, carets) and message.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// A stretch of the document, as byte offsets [start, end).
struct ByteSpan {
    std::size_t start = 0;
    std::size_t end = 0;
};

// Every line of the result ends with "\n". Without a span the message is
// followed by "in `a.b`" when `keys` is not empty. Characters of the shown
// line that lie in `hidden` are shown as one '*' each, so columns still match.
std::string render_toml_error(std::string_view document, std::optional<ByteSpan> span, std::string_view message,
                              const std::vector<std::string>& keys, std::span<const ByteSpan> hidden = {});

// Where the line holding byte `at` starts, and where the line running on from
// `from` ends (its '\n', or the end of the document).
std::size_t line_start_at(std::string_view document, std::size_t at);
std::size_t line_end_from(std::string_view document, std::size_t from);

// Byte offset of a 1-based line and 1-based column counted in characters;
// clamped to the end of that line (or of the document).
std::size_t byte_offset_of(std::string_view document, std::size_t line, std::size_t column);

}  // namespace tolvane
