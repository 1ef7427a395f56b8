/*
 * Renders a compiler-style report for a byte span. The line holding the span's start is echoed in
 * a numbered gutter, with hidden stretches masked, and carets underline the span up to the line's
 * end. byte_offset_of works the other way, turning a line and a character column into the byte
 * offset that spans are made of.
 */
#include "config/toml_error.hpp"

#include "text/utf8.hpp"

#include <algorithm>

namespace tolvane {
namespace {

// Skipping UTF-8 continuation bytes (10xxxxxx) moves by whole characters, so columns count
// characters, not bytes.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// `content` starts at byte `offset` of the document.
std::string masked_line(std::string_view content, std::size_t offset, std::span<const ByteSpan> hidden) {
    // Hidden spans are document offsets, so each one is clipped to this line: for a 20-byte line
    // at offset 100, the span [95, 105) marks indices 0 to 4.
    std::vector<bool> masked(content.size(), false);
    for (const auto& s : hidden) {
        const std::size_t from = std::max(s.start, offset);
        const std::size_t to = std::min(s.end, offset + content.size());
        for (std::size_t at = from; at < to; ++at) masked[at - offset] = true;
    }
    std::string out;
    out.reserve(content.size());
    // A character whose first byte is masked becomes one '*', however many bytes it has.
    for (std::size_t i = 0; i < content.size();) {
        std::size_t next = i + 1;
        while (next < content.size() && is_continuation(content[next])) ++next;
        if (masked[i]) out += '*';
        else out.append(content.substr(i, next - i));
        i = next;
    }
    return out;
}

}  // namespace

std::size_t line_start_at(std::string_view document, std::size_t at) {
    // at - 1 would wrap at 0; searching back from at - 1 makes a '\n' belong to the line it ends.
    if (at == 0) return 0;
    const auto newline = document.rfind('\n', at - 1);
    return newline == std::string_view::npos ? 0 : newline + 1;
}

std::size_t line_end_from(std::string_view document, std::size_t from) {
    const auto stop = document.find('\n', from);
    return stop == std::string_view::npos ? document.size() : stop;
}

std::size_t byte_offset_of(std::string_view document, std::size_t line, std::size_t column) {
    std::size_t pos = 0;
    for (std::size_t l = 1; l < line; ++l) {
        const auto nl = document.find('\n', pos);
        if (nl == std::string_view::npos) return document.size();
        pos = nl + 1;
    }
    for (std::size_t c = 1; c < column && pos < document.size() && document[pos] != '\n'; ++c) {
        ++pos;
        while (pos < document.size() && is_continuation(document[pos])) ++pos;
    }
    return pos;
}

std::string render_toml_error(std::string_view document, std::optional<ByteSpan> span, std::string_view message,
                              const std::vector<std::string>& keys, std::span<const ByteSpan> hidden) {
    std::string out;
    if (span) {
        const std::size_t start = std::min(span->start, document.size());
        const std::size_t line_start = line_start_at(document, start);
        const std::size_t line_number = 1 + static_cast<std::size_t>(std::count(
                                                document.begin(), document.begin() + static_cast<long>(line_start), '\n'));
        const std::size_t line_end = line_end_from(document, line_start);
        std::string_view content = document.substr(line_start, line_end - line_start);
        if (content.ends_with('\r')) content.remove_suffix(1);
        const std::size_t column = utf8_length(document.substr(line_start, start - line_start)) + 1;
        // The caret count is the span's byte width, clipped to the bytes left on the line and
        // never below one: a span [10, 30) on a line ending at byte 15 gets 5 carets.
        const std::size_t room = line_start + content.size() > start ? line_start + content.size() - start : 0;
        const std::size_t width = span->end > start ? span->end - start : 0;
        const std::size_t carets = std::max<std::size_t>(1, std::min(width, room));

        const std::string gutter(std::to_string(line_number).size() + 1, ' ');
        out += "TOML parse error at line " + std::to_string(line_number) + ", column " + std::to_string(column) + "\n";
        out += gutter + "|\n";
        out += std::to_string(line_number) + " | " + masked_line(content, line_start, hidden) + "\n";
        // The code line has one space after '|', so `column` spaces put the first caret under
        // character `column`.
        out += gutter + "|" + std::string(column, ' ') + std::string(carets, '^') + "\n";
    }
    out += message;
    out += '\n';
    if (!span && !keys.empty()) {
        std::string path;
        for (const auto& key : keys) path += (path.empty() ? "" : ".") + key;
        out += "in `" + path + "`\n";
    }
    return out;
}

}  // namespace tolvane
