/*
 * Builds a byte form of a DER-encoded distinguished name in which equal names give equal bytes.
 * `canonical_name` walks the RDN sets and their type-and-value pairs. Values of the string types
 * are converted by `to_utf8`, checked, passed through `folded` and re-tagged as UTF8String; values
 * of other types keep their bytes and tag. Each RDN's re-encoded attributes are sorted and wrapped
 * in a SET, and these SETs are joined in their original order with no outer SEQUENCE. Any
 * structural or text error turns the whole result into nothing.
 */
#include "platform/windows/canonical_name.hpp"

#include "platform/windows/der.hpp"

#include <algorithm>
#include <cstdint>

namespace tolvane::platform::windows {

namespace {

using Bytes = std::vector<unsigned char>;

// Encodes one code point as one to four UTF-8 bytes, for example 0xE9 as C3 A9. Surrogates and
// values from 0x110000 up return false and write nothing.
bool append_utf8(Bytes& out, std::uint32_t code) {
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    if (code < 0x80) {
        out.push_back(static_cast<unsigned char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<unsigned char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<unsigned char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<unsigned char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<unsigned char>(0x80 | (code & 0x3F)));
    } else if (code < 0x110000) {
        out.push_back(static_cast<unsigned char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<unsigned char>(0x80 | (code & 0x3F)));
    } else {
        return false;
    }
    return true;
}

// Lead bytes 10xxxxxx and 11111xxx fail every mask and are refused. Overlong forms such as C0 80,
// which decodes to 0 below 0x80, are refused too, as are surrogates and values above 0x10FFFF.
bool valid_utf8(std::span<const unsigned char> text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = text[i];
        std::size_t count;
        std::uint32_t code;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) count = 1, code = lead & 0x1F;
        else if ((lead & 0xF0) == 0xE0) count = 2, code = lead & 0x0F;
        else if ((lead & 0xF8) == 0xF0) count = 3, code = lead & 0x07;
        else return false;
        // A lead byte needs `count` more bytes after it; a two-byte lead in the last position
        // leaves 1 <= 1 and is refused.
        if (text.size() - i <= count) return false;
        for (std::size_t k = 1; k <= count; ++k) {
            if ((text[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (text[i + k] & 0x3F);
        }
        constexpr std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (code < least[count] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += count + 1;
    }
    return true;
}

// The value of a string type as UTF-8; nothing for a type left as it is, or
// for a value that is no text of its type.
enum class Text { as_is, converted, broken };

// Callers pass an empty `out`. Only the seven string tags below are converted; every other tag is
// left for the caller to copy unchanged.
Text to_utf8(unsigned char tag, std::span<const unsigned char> value, Bytes& out) {
    switch (tag) {
    case 0x0C:  // UTF8String
        if (!valid_utf8(value)) return Text::broken;
        out.assign(value.begin(), value.end());
        return Text::converted;
    case 0x13:  // PrintableString
    case 0x14:  // T61String, read as Latin-1 as OpenSSL does
    case 0x16:  // IA5String
    case 0x1A:  // VisibleString
        // The result goes unchecked because every byte value from 0 to 255 is below 0x800 and is
        // no surrogate, so it always encodes. The bytes are taken as code points without checking
        // each type's own character set.
        for (const unsigned char c : value) append_utf8(out, c);
        return Text::converted;
    case 0x1E:  // BMPString
        // BMPString holds big-endian 16-bit units, one per character, and pairs are not combined.
        // A lone surrogate unit therefore makes the value broken.
        if (value.size() % 2 != 0) return Text::broken;
        for (std::size_t i = 0; i < value.size(); i += 2)
            if (!append_utf8(out, (std::uint32_t{value[i]} << 8) | value[i + 1])) return Text::broken;
        return Text::converted;
    case 0x1C:  // UniversalString
        // UniversalString holds big-endian 32-bit code points; a length that is not a multiple of
        // 4 is broken.
        if (value.size() % 4 != 0) return Text::broken;
        for (std::size_t i = 0; i < value.size(); i += 4) {
            const std::uint32_t code = (std::uint32_t{value[i]} << 24) | (std::uint32_t{value[i + 1]} << 16) |
                                       (std::uint32_t{value[i + 2]} << 8) | value[i + 3];
            if (!append_utf8(out, code)) return Text::broken;
        }
        return Text::converted;
    default:
        return Text::as_is;
    }
}

// Space and the controls 0x09 to 0x0D (tab, line feed, vertical tab, form feed, carriage return).
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Trimmed, inner white space folded to one space, ASCII letters lower-cased.
Bytes folded(const Bytes& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    Bytes out;
    for (std::size_t i = begin; i < end;) {
        const unsigned char c = text[i];
        if (is_space(c)) {
            out.push_back(' ');
            while (is_space(text[i])) ++i;
            continue;
        }
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c);
        ++i;
    }
    return out;
}

}  // namespace

std::optional<Bytes> canonical_name(std::span<const unsigned char> der) {
    DerElement name;
    // The Name must be one SEQUENCE that fills `der` exactly.
    if (!whole_element(der, 0x30, name)) return std::nullopt;
    Bytes canonical;
    std::span<const unsigned char> rdns = name.contents;
    while (!rdns.empty()) {
        DerElement rdn;
        // Every RDN must be a non-empty SET.
        if (!take_element(rdns, rdn) || rdn.tag != 0x31 || rdn.contents.empty()) return std::nullopt;
        std::vector<Bytes> attributes;
        std::span<const unsigned char> entries = rdn.contents;
        while (!entries.empty()) {
            DerElement entry, type, value;
            if (!take_element(entries, entry) || entry.tag != 0x30) return std::nullopt;
            std::span<const unsigned char> parts = entry.contents;
            // Each entry must hold exactly an OBJECT IDENTIFIER and one value, with nothing after
            // them.
            if (!take_element(parts, type) || type.tag != 0x06 || !take_element(parts, value) || !parts.empty())
                return std::nullopt;
            Bytes text;
            Bytes attribute;
            append_element(attribute, 0x06, type.contents);
            switch (to_utf8(value.tag, value.contents, text)) {
            case Text::broken: return std::nullopt;
            case Text::as_is: append_element(attribute, value.tag, value.contents); break;
            // Re-tagging as UTF8String makes a PrintableString "Foo" and a UTF8String "foo" encode
            // identically.
            case Text::converted: append_element(attribute, 0x0C, folded(text)); break;
            }
            Bytes encoded;
            append_element(encoded, 0x30, attribute);
            attributes.push_back(std::move(encoded));
        }
        // A set's members in the order of their encodings, as DER writes a SET OF.
        std::sort(attributes.begin(), attributes.end());
        Bytes members;
        for (const Bytes& attribute : attributes) members.insert(members.end(), attribute.begin(), attribute.end());
        // The SETs are appended without a wrapping SEQUENCE. The empty name leaves `canonical`
        // empty, which is still a value and not nothing.
        append_element(canonical, 0x31, members);
    }
    return canonical;
}

}  // namespace tolvane::platform::windows
