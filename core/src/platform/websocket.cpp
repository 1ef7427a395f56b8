// The WebSocket connect sequence: URL checks, handshake redirects and the
// choice of stream. The Beast/Asio streams themselves (plain TCP or TLS) live in
// websocket_plain.cpp and websocket_tls.cpp.
//
// Handshake redirects are followed here, a few hops at most. A hop to another
// origin never carries the session's cookies, and a wss stream never continues
// over plain ws.

#include "platform/websocket.hpp"

#include "platform/websocket_transport.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

namespace tolvane::platform {
namespace {

using ws_detail::Clock;
using ws_detail::Opened;
using ws_detail::Redirect;
using ws_detail::WsUrl;
using Kind = WsError::Kind;


// Handshake answers with a Location that are followed; one more is an error.
constexpr int max_redirects = 3;

// Headers that identify the session; they never follow a redirect off-origin.
constexpr std::array session_headers{"cookie", "authorization", "x-csrf-token", "x-atmosphere-tracking-id"};

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::expected<WsUrl, WsError> parse_ws_url(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::unexpected(make_ws_error(Kind::Url, "URL scheme not supported"));
    const auto scheme = url.substr(0, scheme_end);
    WsUrl result;
    if (iequals(scheme, "wss")) {
        result.tls = true;
    } else if (!iequals(scheme, "ws")) {
        return std::unexpected(make_ws_error(Kind::Url, "URL scheme not supported"));
    }
    auto rest = url.substr(scheme_end + 3);
    const auto fragment = rest.find('#');
    if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
    const auto authority_end = rest.find_first_of("/?");
    auto authority = rest.substr(0, authority_end);
    std::string target(authority_end == std::string_view::npos ? "" : rest.substr(authority_end));
    if (target.empty() || target.front() != '/') target.insert(0, "/");
    // User information is never sent.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected(make_ws_error(Kind::Url, "invalid IPv6 address"));
        host = authority.substr(1, close - 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::unexpected(make_ws_error(Kind::Url, "invalid port"));
            port = after.substr(1);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::unexpected(make_ws_error(Kind::Url, "No host name in the URL"));
    if (port.empty()) {
        port = result.tls ? "443" : "80";
    } else {
        int value = 0;
        for (char c : port) {
            if (c < '0' || c > '9' || value > 65535) return std::unexpected(make_ws_error(Kind::Url, "invalid port"));
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > 65535) return std::unexpected(make_ws_error(Kind::Url, "invalid port"));
    }
    result.host = std::string(host);
    result.port = std::string(port);
    result.authority = std::string(authority);
    result.target = std::move(target);
    return result;
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool same_origin(const WsUrl& a, const WsUrl& b) {
    return a.tls == b.tls && lowercase(a.host) == lowercase(b.host) && std::stoi(a.port) == std::stoi(b.port);
}

// Removes "." and ".." segments from an absolute path.
std::string remove_dot_segments(std::string_view path) {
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
        if (end == path.size() && (segment == "." || segment == "..")) segments.emplace_back();
        start = end + 1;
    }
    std::string out;
    for (const auto segment : segments) out.append("/").append(segment);
    return out.empty() ? "/" : out;
}

// A Location value made absolute against the URL of the request it answered.
std::string resolve_location(const WsUrl& base, std::string_view location) {
    const auto scheme_end = location.find(':');
    const auto first_delimiter = location.find_first_of("/?#");
    if (scheme_end != std::string_view::npos && scheme_end > 0 && scheme_end < first_delimiter)
        return std::string(location);
    const std::string scheme = base.tls ? "wss:" : "ws:";
    if (location.starts_with("//")) return scheme + std::string(location);
    const std::string root = scheme + "//" + base.authority;
    const auto base_query = base.target.find('?');
    const std::string_view base_path = std::string_view(base.target).substr(0, base_query);
    if (location.empty() || location.front() == '#') return root + base.target;
    if (location.front() == '?') return root + std::string(base_path) + std::string(location);
    const auto path_end = location.find_first_of("?#");
    const auto path = location.substr(0, path_end);
    const auto rest = path_end == std::string_view::npos ? std::string_view{} : location.substr(path_end);
    std::string merged = path.starts_with('/')
                             ? std::string(path)
                             : std::string(base_path.substr(0, base_path.rfind('/') + 1)) + std::string(path);
    return root + remove_dot_segments(merged) + std::string(rest);
}

// The request headers for the next hop: every one when the origin stays, else
// without the session's and with the new Host.
HeaderList headers_for_hop(HeaderList headers, const WsUrl& from, const WsUrl& to) {
    if (same_origin(from, to)) return headers;
    std::erase_if(headers, [](const auto& header) {
        return std::any_of(session_headers.begin(), session_headers.end(),
                           [&](const char* name) { return iequals(header.first, name); });
    });
    for (auto& [name, value] : headers)
        if (iequals(name, "Host")) value = to.authority;
    return headers;
}

}  // namespace

std::expected<std::unique_ptr<WebSocket>, WsError> connect_websocket(const std::string& url, const HeaderList& headers,
                                                                     std::chrono::milliseconds read_timeout,
                                                                     std::chrono::milliseconds connect_timeout) {
    if (auto checked = check_ws_request(url, headers); !checked)
        return std::unexpected(make_ws_error(Kind::HttpFormat, checked.error()));
    auto parsed = parse_ws_url(url);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const auto deadline = Clock::now() + connect_timeout;
    WsUrl current = std::move(*parsed);
    HeaderList current_headers = headers;
    for (int redirects = 0;; ++redirects) {
        Opened opened;
        try {
            opened = current.tls ? ws_detail::open_tls(current, current_headers, read_timeout, connect_timeout, deadline)
                                 : ws_detail::open_plain(current, current_headers, read_timeout, connect_timeout, deadline);
        } catch (const std::exception& failure) {
            // Asio and OpenSSL report resource failures (no context, no socket) by throwing.
            return std::unexpected(make_ws_error(Kind::Io, failure.what()));
        }
        if (auto* socket = std::get_if<std::unique_ptr<WebSocket>>(&opened)) return std::move(*socket);
        if (auto* error = std::get_if<WsError>(&opened)) return std::unexpected(std::move(*error));
        const auto& redirect = std::get<Redirect>(opened);
        if (redirects == max_redirects) return std::unexpected(make_ws_error(Kind::Http, http_status_text(redirect.status)));

        const std::string next_url = resolve_location(current, redirect.location);
        if (auto checked = check_ws_request(next_url, {}); !checked)
            return std::unexpected(make_ws_error(Kind::HttpFormat, checked.error()));
        auto next = parse_ws_url(next_url);
        if (!next) return std::unexpected(std::move(next.error()));
        if (current.tls && !next->tls) return std::unexpected(make_ws_error(Kind::Url, "redirect from wss to ws refused"));
        current_headers = headers_for_hop(std::move(current_headers), current, *next);
        current = std::move(*next);
    }
}

}  // namespace tolvane::platform
