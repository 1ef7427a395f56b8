#pragma once
// The little DER the server check reads itself, where the system's decoders
// would lose what matters (embedded NULs, string types, the order of names).

#include <cstddef>
#include <span>

namespace tolvane::platform::windows {

struct DerElement {
    unsigned char tag = 0;
    std::span<const unsigned char> contents;
};

// Takes one element (low tag numbers only) off the front of `rest`; false when
// it does not fit.
inline bool take_element(std::span<const unsigned char>& rest, DerElement& element) {
    if (rest.size() < 2 || (rest[0] & 0x1F) == 0x1F) return false;
    std::size_t header = 2;
    std::size_t length = rest[1];
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > sizeof(std::size_t) || rest.size() < header + count) return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | rest[header + i];
        header += count;
    }
    if (length > rest.size() - header) return false;
    element.tag = rest[0];
    element.contents = rest.subspan(header, length);
    rest = rest.subspan(header + length);
    return true;
}

// The one element that is all of `bytes`, with tag `tag`.
inline bool whole_element(std::span<const unsigned char> bytes, unsigned char tag, DerElement& element) {
    return take_element(bytes, element) && element.tag == tag && bytes.empty();
}

}  // namespace tolvane::platform::windows
