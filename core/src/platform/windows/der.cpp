#include "platform/windows/der.hpp"

namespace tolvane::platform::windows {

bool take_element(std::span<const unsigned char>& rest, DerElement& element) {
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
    element.whole = rest.first(header + length);
    rest = rest.subspan(header + length);
    return true;
}

}  // namespace tolvane::platform::windows
