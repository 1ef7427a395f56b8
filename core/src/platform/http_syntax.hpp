#pragma once
// Text rules shared by the HTTP agent and the WebSocket handshake: ASCII case,
// header names, URLs and Location values. Header names and URL schemes compare
// in ASCII only: a locale never changes what matches.

#include <algorithm>
#include <expected>
#include <string>
#include <string_view>

namespace tolvane::platform {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

inline std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_lower);
    return out;
}

// Without the blanks and line ends around it.
constexpr std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A header name: one or more token characters.
bool is_token(std::string_view text);

// Headers that identify the session; they never follow a redirect to another origin.
bool is_session_header(std::string_view name);

// An absolute URL of one scheme pair (http and https, ws and wss), taken apart.
// Parts stay as written; each client normalises what it compares or sends.
struct Url {
    bool tls = false;        // the pair's second scheme
    std::string host;        // IPv6 without brackets
    bool bracketed = false;  // the host is an IPv6 literal
    std::string port;        // the scheme's default when none is written
    unsigned port_number = 0;
    std::string authority;   // host[:port], without user information
    std::string target;      // path and query, at least "/"
};

enum class UrlFault {
    Character,  // a blank or control character
    Scheme,     // none, or not one of the pair
    Ipv6,       // an opening bracket without its closing one
    Port,       // not a number from 1 to 65535, or text after the brackets
    NoHost,
};

std::expected<Url, UrlFault> parse_url(std::string_view text, std::string_view plain_scheme,
                                       std::string_view tls_scheme);

// Same scheme, host (in any case) and port number.
bool same_origin(const Url& a, const Url& b);

// A Location value made absolute against the URL "{scheme}://{authority}{target}"
// of the request it answered.
std::string resolve_location(std::string_view scheme, std::string_view authority, std::string_view target,
                             std::string_view location);

}  // namespace tolvane::platform
