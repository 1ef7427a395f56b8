// The WebSocket client's error texts and the handshake request check. Kept apart
// from the Beast implementation so that neither needs the other's headers.

#include "platform/websocket.hpp"

#include "platform/http_syntax.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tolvane::platform {
namespace {

// One row of `kind_texts`: when `has_detail` is set, `make_ws_error` appends the caller's detail
// after `text`; otherwise the detail is dropped and `text` is the whole message.
struct KindText {
    WsError::Kind kind;
    std::string_view text;  // the whole text, or the prefix of the detail
    bool has_detail;
};

// Searched front to back by `make_ws_error`, so only the first row for a kind is ever used.
constexpr std::array kind_texts{
    KindText{WsError::Kind::ConnectionClosed, "Connection closed normally", false},
    KindText{WsError::Kind::AlreadyClosed, "Trying to work with closed connection", false},
    KindText{WsError::Kind::Io, "IO error: ", true},
    KindText{WsError::Kind::Tls, "TLS error: ", true},
    KindText{WsError::Kind::Capacity, "Space limit exceeded: ", true},
    KindText{WsError::Kind::Protocol, "WebSocket protocol error: ", true},
    KindText{WsError::Kind::WriteBufferFull, "Write buffer is full", false},
    KindText{WsError::Kind::Utf8, "UTF-8 encoding error", false},
    KindText{WsError::Kind::AttackAttempt, "Attack attempt detected", false},
    KindText{WsError::Kind::Url, "URL error: ", true},
    KindText{WsError::Kind::Http, "HTTP error: ", true},
    KindText{WsError::Kind::HttpFormat, "HTTP format error: ", true},
};

struct StatusPhrase {
    int code;
    std::string_view phrase;
};

// Our own table: Beast's phrases differ and it knows codes that have no standard phrase.
constexpr std::array status_phrases{
    StatusPhrase{100, "Continue"},
    StatusPhrase{101, "Switching Protocols"},
    StatusPhrase{102, "Processing"},
    StatusPhrase{200, "OK"},
    StatusPhrase{201, "Created"},
    StatusPhrase{202, "Accepted"},
    StatusPhrase{203, "Non-Authoritative Information"},
    StatusPhrase{204, "No Content"},
    StatusPhrase{205, "Reset Content"},
    StatusPhrase{206, "Partial Content"},
    StatusPhrase{207, "Multi-Status"},
    StatusPhrase{208, "Already Reported"},
    StatusPhrase{226, "IM Used"},
    StatusPhrase{300, "Multiple Choices"},
    StatusPhrase{301, "Moved Permanently"},
    StatusPhrase{302, "Found"},
    StatusPhrase{303, "See Other"},
    StatusPhrase{304, "Not Modified"},
    StatusPhrase{305, "Use Proxy"},
    StatusPhrase{307, "Temporary Redirect"},
    StatusPhrase{308, "Permanent Redirect"},
    StatusPhrase{400, "Bad Request"},
    StatusPhrase{401, "Unauthorized"},
    StatusPhrase{402, "Payment Required"},
    StatusPhrase{403, "Forbidden"},
    StatusPhrase{404, "Not Found"},
    StatusPhrase{405, "Method Not Allowed"},
    StatusPhrase{406, "Not Acceptable"},
    StatusPhrase{407, "Proxy Authentication Required"},
    StatusPhrase{408, "Request Timeout"},
    StatusPhrase{409, "Conflict"},
    StatusPhrase{410, "Gone"},
    StatusPhrase{411, "Length Required"},
    StatusPhrase{412, "Precondition Failed"},
    StatusPhrase{413, "Payload Too Large"},
    StatusPhrase{414, "URI Too Long"},
    StatusPhrase{415, "Unsupported Media Type"},
    StatusPhrase{416, "Range Not Satisfiable"},
    StatusPhrase{417, "Expectation Failed"},
    StatusPhrase{418, "I'm a teapot"},
    StatusPhrase{421, "Misdirected Request"},
    StatusPhrase{422, "Unprocessable Entity"},
    StatusPhrase{423, "Locked"},
    StatusPhrase{424, "Failed Dependency"},
    StatusPhrase{426, "Upgrade Required"},
    StatusPhrase{428, "Precondition Required"},
    StatusPhrase{429, "Too Many Requests"},
    StatusPhrase{431, "Request Header Fields Too Large"},
    StatusPhrase{451, "Unavailable For Legal Reasons"},
    StatusPhrase{500, "Internal Server Error"},
    StatusPhrase{501, "Not Implemented"},
    StatusPhrase{502, "Bad Gateway"},
    StatusPhrase{503, "Service Unavailable"},
    StatusPhrase{504, "Gateway Timeout"},
    StatusPhrase{505, "HTTP Version Not Supported"},
    StatusPhrase{506, "Variant Also Negotiates"},
    StatusPhrase{507, "Insufficient Storage"},
    StatusPhrase{508, "Loop Detected"},
    StatusPhrase{510, "Not Extended"},
    StatusPhrase{511, "Network Authentication Required"},
};

// ASCII-only tests that do not depend on the C locale, so bytes of UTF-8 sequences never count as
// letters or digits.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters a URI may hold as they stand (RFC 3986 unreserved, reserved and '%').
bool is_uri_char(char c) {
    // Refused are space, quote, angle brackets, backslash, caret, backquote, braces, pipe, control
    // bytes and every byte from 0x80 up. Non-ASCII text must therefore arrive percent-encoded.
    if (is_alpha(c) || is_digit(c)) return true;
    return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// Control characters other than horizontal tab could end the header line or smuggle
// a second one; a header value may never carry them.
bool is_header_value_char(char c) {
    // The cast makes bytes from 0x80 up compare as 128 to 255, so UTF-8 text in a value passes.
    // For example '\r' (0x0D) and '\n' (0x0A) fail.
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
}

std::expected<void, std::string> check_uri(std::string_view url) {
    if (url.empty()) return std::unexpected("empty URI");
    if (!std::all_of(url.begin(), url.end(), is_uri_char)) return std::unexpected("invalid URI character");
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0]))
        return std::unexpected("invalid URI: no scheme");
    const auto scheme = url.substr(0, colon);
    const bool scheme_ok = std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
    });
    if (!scheme_ok) return std::unexpected("invalid URI: no scheme");
    return {};
}

}  // namespace

// Builds the message from the row for `kind`: Io with detail "reset" gives "IO error: reset",
// while ConnectionClosed ignores any detail. A kind without a row keeps the detail as its whole
// text.
WsError make_ws_error(WsError::Kind kind, std::string_view detail) {
    for (const auto& entry : kind_texts) {
        if (entry.kind != kind) continue;
        std::string text(entry.text);
        if (entry.has_detail) text += detail;
        return {kind, std::move(text)};
    }
    return {kind, std::string(detail)};
}

// Joins code and phrase with one space: 404 gives "404 Not Found", and 299 gives "299 <unknown
// status code>". The lookup is a linear scan, so table order does not matter.
std::string http_status_text(int status) {
    const auto found = std::find_if(status_phrases.begin(), status_phrases.end(),
                                    [status](const StatusPhrase& entry) { return entry.code == status; });
    const std::string_view phrase = found == status_phrases.end() ? "<unknown status code>" : found->phrase;
    return std::to_string(status) + " " + std::string(phrase);
}

// Checks the URL first, then each header in list order, and returns the first failure found. Names
// go through `is_token`; values may be empty and may hold any byte but controls other than tab.
std::expected<void, std::string> check_ws_request(std::string_view url, const HeaderList& headers) {
    if (auto uri = check_uri(url); !uri) return uri;
    for (const auto& [name, value] : headers) {
        if (!is_token(name)) return std::unexpected("invalid HTTP header name");
        if (!std::all_of(value.begin(), value.end(), is_header_value_char))
            return std::unexpected("invalid HTTP header value for " + name);
    }
    return {};
}

}  // namespace tolvane::platform
