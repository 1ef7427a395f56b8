/*
 * Keeps the session cookies as name-to-value pairs. Each Set-Cookie value is cut at its first ';',
 * split at its first '=', trimmed and stored, and cookie_header joins the jar back into one
 * request header. Trimming removes Unicode White_Space encoded in UTF-8 at both ends by matching
 * bytes.
 */
#include "dxtrade/rest/cookie_jar.hpp"

namespace tolvane::dxtrade {
namespace {

// Length of the Unicode White_Space character (UTF-8) at the start of text, or 0.
std::size_t leading_space(std::string_view text) {
    if (text.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(text[0]);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
    if (text.size() >= 2 && b0 == 0xC2) {
        const auto b1 = static_cast<unsigned char>(text[1]);
        if (b1 == 0x85 || b1 == 0xA0) return 2;
    }
    if (text.size() >= 3) {
        const auto b1 = static_cast<unsigned char>(text[1]);
        const auto b2 = static_cast<unsigned char>(text[2]);
        const char32_t cp = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
        if ((b0 & 0xF0) == 0xE0 && (b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80 &&
            (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
             cp == 0x205F || cp == 0x3000))
            return 3;
    }
    return 0;
}

// Tries suffixes of one, two and three bytes and accepts one only when leading_space consumes it
// exactly. For "ab " the one-byte suffix is a space, giving 1.
std::size_t trailing_space(std::string_view text) {
    for (std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        if (text.size() < length) break;
        if (leading_space(text.substr(text.size() - length)) == length) return length;
    }
    return 0;
}

// Each loop repeats until leading_space or trailing_space returns 0, so runs of mixed whitespace
// are removed; all-space text ends up empty.
std::string_view trim_white_space(std::string_view text) {
    while (const std::size_t n = leading_space(text)) text.remove_prefix(n);
    while (const std::size_t n = trailing_space(text)) text.remove_suffix(n);
    return text;
}

}  // namespace

void store_cookie(CookieJar& jar, std::string_view value) {
    // Attributes are dropped: "SID=abc; Path=/" keeps "SID=abc". A value with no ';' is kept
    // whole, because find returns npos and substr then takes everything.
    const std::string_view pair = value.substr(0, value.find(';'));
    // Splits at the first '=', so "t=a=b" stores name t with value a=b, and a pair without '=' is
    // ignored. A later cookie with the same name overwrites the stored value.
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) return;
    jar[std::string(trim_white_space(pair.substr(0, equals)))] = std::string(trim_white_space(pair.substr(equals + 1)));
}

void store_response_cookies(CookieJar& jar, const platform::HttpReply& reply) {
    for (const auto& value : reply.set_cookies) store_cookie(jar, value);
}

// Joins the pairs with "; " in the jar's iteration order, for example "a=1; b=2"; an empty jar
// gives an empty header.
std::string cookie_header(const CookieJar& jar) {
    std::string header;
    for (const auto& [name, value] : jar) {
        if (!header.empty()) header += "; ";
        header += name;
        header += '=';
        header += value;
    }
    return header;
}

}  // namespace tolvane::dxtrade
