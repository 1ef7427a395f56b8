/*
 * Writes text in a quoted, escaped debug form and builds the None/Some and list forms on it.
 * Characters are decoded from UTF-8 one at a time, so invalid bytes show as U+FFFD and the byte
 * budget is spent a whole character at a time. The optional and list helpers use the unlimited
 * form.
 */
#include "text/debug_text.hpp"

#include "text/number_text.hpp"
#include "text/utf8.hpp"

#include <algorithm>

namespace tolvane {
namespace {

// Decodes one code point of valid UTF-8 at text[i]; invalid bytes give U+FFFD.
char32_t decode(std::string_view text, std::size_t& i) {
    const unsigned char b0 = static_cast<unsigned char>(text[i]);
    // The lead byte alone picks the length; a stray continuation byte gets 0 and so becomes U+FFFD
    // after one byte.
    std::size_t n = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > text.size() || !is_valid_utf8(text.substr(i, n))) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    return cp;
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
    // One more than the text's length, so the budget is never used up before the text ends and no
    // "..." is added.
    std::size_t unlimited = text.size() + 1;
    append_debug_quoted(out, text, unlimited);
}

void append_debug_quoted(std::string& out, std::string_view text, std::size_t& budget) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < text.size() && budget > 0) {
        const std::size_t start = i;
        const char32_t cp = decode(text, i);
        // The budget counts input bytes, not output: a three-byte character costs 3 even with
        // budget 2 left, is still written whole, and min stops the budget from wrapping below
        // zero.
        budget -= std::min(budget, i - start);
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0: out += "\\0"; break;
        default:
            if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
                out += "\\u{";
                if (cp >= 0x10) out += hex[cp >> 4];
                out += hex[cp & 0xF];
                out += '}';
            } else {
                append_utf8(out, cp);
            }
        }
    }
    out += '"';
    // Only a cut by the budget leaves i short of the end.
    if (i < text.size()) out += "...";
}

std::string debug_quoted(std::string_view text) {
    std::string out;
    append_debug_quoted(out, text);
    return out;
}

std::string debug_optional_text(const std::optional<std::string>& text) {
    if (!text) return "None";
    std::string out = "Some(";
    append_debug_quoted(out, *text);
    out += ')';
    return out;
}

std::string debug_optional_number(const std::optional<double>& value) {
    if (!value) return "None";
    std::string out = "Some(";
    json::append_debug_number(out, *value);
    out += ')';
    return out;
}

std::string debug_list(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        append_debug_quoted(out, list[i]);
    }
    out += ']';
    return out;
}

}  // namespace tolvane
