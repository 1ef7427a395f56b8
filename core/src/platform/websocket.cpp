// The WebSocket connect sequence: URL checks, handshake redirects and the
// choice of stream, the same on every system. The streams themselves are Beast
// over Asio (platform/asio/) with OpenSSL for TLS (platform/tls/).
//
// Handshake redirects are followed here, a few hops at most. A hop to another
// origin never carries the session's cookies, and a wss stream never continues
// over plain ws.

#include "platform/websocket.hpp"

#include "platform/websocket_transport.hpp"

#include <algorithm>
#include <exception>

namespace tolvane::platform {
namespace {

using ws_detail::Clock;
using ws_detail::Opened;
using ws_detail::Redirect;
using ws_detail::WsUrl;
using Kind = WsError::Kind;

// Handshake answers with a Location that are followed; one more is an error.
constexpr int max_redirects = 3;

// The URL of one hop, once a request to it with `headers` is known to be well-formed.
std::expected<WsUrl, WsError> hop_url(std::string_view url, const HeaderList& headers) {
    if (auto checked = check_ws_request(url, headers); !checked)
        return std::unexpected(make_ws_error(Kind::HttpFormat, checked.error()));
    auto parsed = parse_url(url, "ws", "wss");
    if (parsed) return std::move(*parsed);
    switch (parsed.error()) {
    case UrlFault::Character: return std::unexpected(make_ws_error(Kind::HttpFormat, "invalid URI character"));
    case UrlFault::Scheme: return std::unexpected(make_ws_error(Kind::Url, "URL scheme not supported"));
    case UrlFault::Ipv6: return std::unexpected(make_ws_error(Kind::Url, "invalid IPv6 address"));
    case UrlFault::Port: return std::unexpected(make_ws_error(Kind::Url, "invalid port"));
    case UrlFault::NoHost: return std::unexpected(make_ws_error(Kind::Url, "No host name in the URL"));
    }
    return std::unexpected(make_ws_error(Kind::Url, "URL scheme not supported"));
}

// The request headers for the next hop: every one when the origin stays, else
// without the session's and with the new Host.
HeaderList headers_for_hop(HeaderList headers, const WsUrl& from, const WsUrl& to) {
    if (same_origin(from, to)) return headers;
    std::erase_if(headers, [](const auto& header) { return is_session_header(header.first); });
    for (auto& [name, value] : headers)
        if (iequals(name, "Host")) value = to.authority;
    return headers;
}

}  // namespace

std::expected<std::unique_ptr<WebSocket>, WsError> connect_websocket(const std::string& url, const HeaderList& headers,
                                                                     std::chrono::milliseconds read_timeout,
                                                                     std::chrono::milliseconds connect_timeout) {
    auto parsed = hop_url(url, headers);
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

        auto next = hop_url(resolve_location(current.tls ? "wss" : "ws", current.authority, current.target,
                                             redirect.location),
                            {});
        if (!next) return std::unexpected(std::move(next.error()));
        if (current.tls && !next->tls) return std::unexpected(make_ws_error(Kind::Url, "redirect from wss to ws refused"));
        current_headers = headers_for_hop(std::move(current_headers), current, *next);
        current = std::move(*next);
    }
}

}  // namespace tolvane::platform
