/*
 * Maps UTF-8 text to its full upper case one code point at a time. ASCII is handled inline. Other
 * lead bytes are decoded strictly, looked up first in the one-to-one table and then in the
 * one-to-many table, and re-encoded. Code points found in neither table, and ill-formed bytes, are
 * copied unchanged. Both lookups are binary searches, which rely on the tables being sorted by
 * code point.
 */
#include "text/upper_case.hpp"

#include "text/upper_case_table.hpp"

#include <algorithm>
#include <cstddef>

namespace tolvane::text {
namespace {

struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;  // 0: not a well-formed sequence
};

// The well-formed sequence at text[i] (no overlongs, surrogates or values past
// U+10FFFF); text[i] is not ASCII.
Decoded decode(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    char32_t code_point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        // The second byte's range narrows for E0 (no overlongs), ED (no surrogates), F0 (no
        // overlongs) and F4 (nothing past U+10FFFF); later bytes are always 80..BF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {};
    }
    // A sequence cut off by the end of the text counts as ill-formed instead of being read past
    // the end.
    if (text.size() - i < length) return {};
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(k);
        if (k == 1 ? b < low || b > high : b < 0x80 || b > 0xBF) return {};
        code_point = (code_point << 6) | (b & 0x3F);
    }
    return {code_point, length};
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

template <typename Row>
const Row* find_row(std::span<const Row> rows, char32_t cp) {
    // Binary search on from; a row is returned only on an exact match.
    const auto it = std::lower_bound(rows.begin(), rows.end(), cp, [](const Row& row, char32_t c) { return row.from < c; });
    return it != rows.end() && it->from == cp ? &*it : nullptr;
}

}  // namespace

std::string full_upper_case(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const char c = utf8[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            // ASCII needs no table: only a-z change, by the fixed offset between the two ranges.
            out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            ++i;
            continue;
        }
        const Decoded decoded = decode(utf8, i);
        if (decoded.length == 0) {
            // Only the lead byte is copied. The bytes after it are judged on their own, so each
            // stray continuation byte is also copied singly.
            out += c;
            ++i;
            continue;
        }
        if (const auto* row = find_row(detail::single_upper, decoded.code_point)) {
            append_utf8(out, row->to);
        } else if (const auto* row = find_row(detail::multiple_upper, decoded.code_point)) {
            // A mapping to fewer than three code points fills the rest with zeros, which are
            // skipped.
            for (const char32_t cp : row->to)
                if (cp != 0) append_utf8(out, cp);
        } else {
            out.append(utf8.substr(i, decoded.length));
        }
        i += decoded.length;
    }
    return out;
}

}  // namespace tolvane::text
