/*
 * Parses and resolves the URLs and header names that the HTTP client and the WebSocket handshake
 * use. parse_url splits an absolute URL into the TLS choice, host, port and target, filling in the
 * scheme's default port and a "/" target. resolve_location makes a redirect's Location absolute
 * against the request it answered, using remove_dot_segments to clean the merged paths. All names
 * compare in ASCII case.
 */
#include "platform/http_syntax.hpp"

#include <array>
#include <vector>

namespace tolvane::platform {
namespace {

// The tchar set of HTTP: letters, digits and fifteen listed symbols, so any space, separator or
// byte above 0x7E makes a name invalid.
bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

constexpr std::array session_headers{"cookie", "authorization", "x-csrf-token", "x-atmosphere-tracking-id"};

// Removes "." and ".." segments from an absolute path.
std::string remove_dot_segments(std::string_view path) {
    // Expects a path starting with '/', which start = 1 skips. A trailing '/' leaves an empty last
    // segment, so "/a/" stays "/a/", and ".." at the root is dropped, so "/../x" gives "/x".
    std::vector<std::string_view> segments;
    std::size_t start = 1;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto segment = path.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (segment != ".") {
            segments.push_back(segment);
        }
        // A final "." or ".." still names a directory: "/a/b/.." pops b and then adds an empty
        // segment, giving "/a/" rather than "/a".
        if (end == path.size() && (segment == "." || segment == "..")) segments.emplace_back();
        start = end + 1;
    }
    std::string out;
    for (const auto segment : segments) out.append("/").append(segment);
    return out.empty() ? "/" : out;
}

}  // namespace

bool is_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_token_char); }

bool is_session_header(std::string_view name) {
    return std::ranges::any_of(session_headers, [&](const char* session) { return iequals(name, session); });
}

std::expected<Url, UrlFault> parse_url(std::string_view text, std::string_view plain_scheme,
                                       std::string_view tls_scheme) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::unexpected(UrlFault::Character);
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return std::unexpected(UrlFault::Scheme);
    const auto scheme = text.substr(0, scheme_end);
    Url url;
    url.tls = iequals(scheme, tls_scheme);
    if (!url.tls && !iequals(scheme, plain_scheme)) return std::unexpected(UrlFault::Scheme);
    auto rest = text.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find('#'));
    const auto authority_end = rest.find_first_of("/?");
    auto authority = rest.substr(0, authority_end);
    url.target = authority_end == std::string_view::npos ? "" : std::string(rest.substr(authority_end));
    if (url.target.empty() || url.target.front() != '/') url.target.insert(0, "/");
    // User information is never sent.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected(UrlFault::Ipv6);
        host = authority.substr(1, close - 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') return std::unexpected(UrlFault::Port);
        if (!after.empty()) port = after.substr(1);
        url.bracketed = true;
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::unexpected(UrlFault::NoHost);
    if (port.empty()) {
        url.port = url.tls ? "443" : "80";
        url.port_number = url.tls ? 443 : 80;
    } else {
        unsigned value = 0;
        for (const char c : port) {
            // Checking before each digit keeps value from wrapping: "9999999999" fails at its
            // sixth digit.
            if (c < '0' || c > '9' || value > 65535) return std::unexpected(UrlFault::Port);
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        // Zero is refused, but leading zeros pass: "00080" gives port_number 80 while port keeps
        // "00080" as written.
        if (value < 1 || value > 65535) return std::unexpected(UrlFault::Port);
        url.port = std::string(port);
        url.port_number = value;
    }
    url.host = std::string(host);
    url.authority = std::string(authority);
    return url;
}

bool same_origin(const Url& a, const Url& b) {
    return a.tls == b.tls && iequals(a.host, b.host) && a.port_number == b.port_number;
}

std::string resolve_location(std::string_view scheme, std::string_view authority, std::string_view target,
                             std::string_view location) {
    const auto scheme_end = location.find(':');
    const auto first_delimiter = location.find_first_of("/?#");
    if (scheme_end != std::string_view::npos && scheme_end > 0 && scheme_end < first_delimiter)
        return std::string(location);
    if (location.starts_with("//")) return std::string(scheme) + ":" + std::string(location);
    const std::string root = std::string(scheme) + "://" + std::string(authority);
    const std::string_view base_path = target.substr(0, target.find('?'));
    // An empty or fragment-only Location gives the request's own URL, and the fragment is not
    // kept.
    if (location.empty() || location.front() == '#') return root + std::string(target);
    if (location.front() == '?') return root + std::string(base_path) + std::string(location);
    const auto path_end = location.find_first_of("?#");
    const auto path = location.substr(0, path_end);
    const auto rest = path_end == std::string_view::npos ? std::string_view{} : location.substr(path_end);
    // With target "/a/b?q" and location "c/../d?x", the base directory "/a/" joins "c/../d", dot
    // removal gives "/a/d", and the result is root + "/a/d?x".
    const std::string merged = path.starts_with('/')
                                   ? std::string(path)
                                   : std::string(base_path.substr(0, base_path.rfind('/') + 1)) + std::string(path);
    std::string resolved = root + remove_dot_segments(merged) + std::string(rest);
    return resolved.substr(0, resolved.find('#'));
}

}  // namespace tolvane::platform
