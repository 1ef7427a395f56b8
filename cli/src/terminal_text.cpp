#include "terminal_text.hpp"

#include "text/utf8.hpp"

#include <algorithm>

namespace tolvane::cli {
namespace {

// Line feed and tab are left alone so ordinary multi-line text keeps its layout; without_layout
// handles those two.
bool is_c0_or_del(unsigned char b) { return (b < 0x20 && b != '\n' && b != '\t') || b == 0x7F; }

// Any byte that may start or carry a character a terminal acts on. C1 in
// UTF-8 is C2 80..C2 9F, so its second byte is caught here too.
bool needs_escape_check(unsigned char b) { return is_c0_or_del(b) || (b >= 0x80 && b <= 0x9F); }

void append_escape(std::string& out, unsigned value) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u{";
    if (value >= 0x10) out += hex[value >> 4];
    out += hex[value & 0xF];
    out += '}';
}

// Length of the valid UTF-8 sequence at text[i], or 0.
std::size_t valid_sequence_length(std::string_view text, std::size_t i) {
    const unsigned char b0 = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the length: 0xC0 and up means two bytes, 0xE0 three and 0xF0 four.
    // ASCII or a continuation byte gives 0, and is_valid_utf8 then checks the bytes themselves.
    const std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > text.size() || !is_valid_utf8(text.substr(i, n))) return 0;
    return n;
}

}  // namespace

void append_terminal_safe(std::string& out, std::string_view text) {
    const auto plain = [](char c) { return !needs_escape_check(static_cast<unsigned char>(c)); };
    // Text with no byte that could need escaping is appended in one piece.
    if (std::all_of(text.begin(), text.end(), plain)) {
        out.append(text);
        return;
    }
    out.reserve(out.size() + text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (is_c0_or_del(b)) append_escape(out, b);
            else out += static_cast<char>(b);
            ++i;
            continue;
        }
        if (const std::size_t n = valid_sequence_length(text, i); n != 0) {
            const unsigned char b1 = static_cast<unsigned char>(text[i + 1]);
            if (b == 0xC2 && b1 <= 0x9F) append_escape(out, b1);
            else out.append(text.substr(i, n));
            i += n;
            continue;
        }
        // A byte that starts no valid sequence is escaped if it lies in 80..9F, and otherwise
        // copied as it is.
        if (b <= 0x9F) append_escape(out, b);
        else out += static_cast<char>(b);
        ++i;
    }
}

std::string without_layout(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Other controls are left for the escaping that print_stdout and print_stderr apply on a
        // terminal.
        if (c == '\n' || c == '\t') append_escape(out, static_cast<unsigned char>(c));
        else out += c;
    }
    return out;
}

std::string terminal_safe(std::string_view text) {
    std::string out;
    append_terminal_safe(out, text);
    return out;
}

}  // namespace tolvane::cli
