/*
 * Reads and writes single DER elements. `take_element` splits one tag-length-value off the front
 * of a span, and `whole_element` demands one element of a given tag that fills the bytes.
 * `append_element` writes an element with the shortest definite length. `object_identifier_text`
 * renders OID contents in dotted form, and `bit_length` sizes a big-endian unsigned integer.
 * Parsed contents are spans into the caller's buffer, so that buffer must outlive them.
 */
#include "platform/windows/der.hpp"

#include <string>

namespace tolvane::platform::windows {

bool take_element(std::span<const unsigned char>& rest, DerElement& element) {
    if (rest.size() < 2 || (rest[0] & 0x1F) == 0x1F) return false;
    std::size_t header = 2;
    std::size_t length = rest[1];
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        // Indefinite length (count 0) and lengths wider than std::size_t are refused. For 30 82 01
        // 0A, count 2 gives length 266 and a 4-byte header.
        if (count == 0 || count > sizeof(std::size_t) || rest.size() < header + count) return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | rest[header + i];
        header += count;
    }
    // Comparing against the bytes left after the header avoids adding to `length`. On any false
    // return neither `rest` nor `element` has changed.
    if (length > rest.size() - header) return false;
    element.tag = rest[0];
    element.contents = rest.subspan(header, length);
    element.whole = rest.first(header + length);
    rest = rest.subspan(header + length);
    return true;
}

bool whole_element(std::span<const unsigned char> bytes, unsigned char tag, DerElement& element) {
    return take_element(bytes, element) && element.tag == tag && bytes.empty();
}

// Length 300 (0x012C) is written as 82 01 2C: the digits are gathered low byte first and then
// emitted in reverse.
void append_element(std::vector<unsigned char>& out, unsigned char tag, std::span<const unsigned char> contents) {
    out.push_back(tag);
    const std::size_t length = contents.size();
    if (length < 0x80) {
        out.push_back(static_cast<unsigned char>(length));
    } else {
        unsigned char digits[sizeof(std::size_t)];
        std::size_t count = 0;
        for (std::size_t rest = length; rest != 0; rest >>= 8) digits[count++] = static_cast<unsigned char>(rest);
        out.push_back(static_cast<unsigned char>(0x80 | count));
        while (count > 0) out.push_back(digits[--count]);
    }
    out.insert(out.end(), contents.begin(), contents.end());
}

// Returns the empty string for malformed contents: an empty span, a final byte with the
// continuation bit set, a 0x80 padding byte or an arc beyond 64 bits.
std::string object_identifier_text(std::span<const unsigned char> contents) {
    std::string text;
    unsigned long long arc = 0;
    bool first = true;
    if (contents.empty() || (contents.back() & 0x80) != 0) return {};
    for (std::size_t i = 0; i < contents.size(); ++i) {
        if (arc == 0 && contents[i] == 0x80) return {};  // not the shortest form
        if (arc > (~0ULL >> 7)) return {};
        arc = (arc << 7) | (contents[i] & 0x7F);
        if ((contents[i] & 0x80) != 0) continue;
        if (first) {
            const unsigned long long top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
            // The first arc carries two numbers, so 0x2A (42) gives "1.2". The bytes 2A 86 48 86
            // F7 0D give "1.2.840.113549".
            text = std::to_string(top) + "." + std::to_string(arc - top * 40);
            first = false;
        } else {
            text += "." + std::to_string(arc);
        }
        arc = 0;
    }
    return text;
}

std::size_t bit_length(std::span<const unsigned char> value) {
    while (!value.empty() && value[0] == 0) value = value.subspan(1);
    if (value.empty()) return 0;
    std::size_t top = 0;
    for (unsigned char byte = value[0]; byte != 0; byte >>= 1) ++top;
    return (value.size() - 1) * 8 + top;
}

}  // namespace tolvane::platform::windows
