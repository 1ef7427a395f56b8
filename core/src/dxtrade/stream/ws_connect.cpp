/*
 * Opens the DXtrade stream. The HTTP base URL becomes the WebSocket connector URL, and the
 * handshake headers are built from the base URL and the cookie. The request is checked, the socket
 * is opened with the sync read time-out and the connect time-out, and sync_initial_state then
 * fills a fresh state. The socket, state, tracking id, fault and gaps are moved together into one
 * WsConnection.
 */
#include "dxtrade/stream/ws.hpp"

#include "dxtrade/transport_errors.hpp"

namespace tolvane::dxtrade {
namespace {

// Appended verbatim after the converted base URL; its Content-Type value is already
// percent-encoded, so nothing encodes it again.
constexpr std::string_view connector_path =
    "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new&guest-mode=false";

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    std::size_t start = 0;
    for (auto found = text.find(from); found != std::string_view::npos; found = text.find(from, start)) {
        result.append(text.substr(start, found - start)).append(to);
        start = found + from.size();
    }
    return result.append(text.substr(start));
}

// Host (and port) of the base URL as the caller gave it.
std::string host_of(std::string_view base_url) {
    const auto scheme_end = base_url.find("://");
    // Without a scheme the whole text counts as the rest, so "x.io/app" gives "x.io".
    const auto rest = scheme_end == std::string_view::npos ? base_url : base_url.substr(scheme_end + 3);
    return std::string(rest.substr(0, rest.find('/')));
}

}  // namespace

std::string ws_stream_url(std::string_view base_url) {
    return replace_all(replace_all(base_url, "https://", "wss://"), "http://", "ws://") + std::string(connector_path);
}

platform::HeaderList ws_handshake_headers(std::string_view base_url, std::string_view cookie_header) {
    return {
        {"Host", host_of(base_url)},
        {"Cookie", std::string(cookie_header)},
        {"Origin", std::string(base_url)},
        {"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", ""},
    };
}

Result<WsConnection> connect_ws(std::string_view base_url, std::string_view cookie_header, const Timings& timings) {
    const auto url = ws_stream_url(base_url);
    const auto headers = ws_handshake_headers(base_url, cookie_header);
    // A malformed URL or header is reported before any connection is tried.
    if (auto checked = platform::check_ws_request(url, headers); !checked)
        return std::unexpected(BrokerError::websocket("Failed to build WS request: " + checked.error()));
    auto socket = platform::connect_websocket(url, headers, timings.sync_read_timeout, timings.ws_connect_timeout);
    if (!socket) return std::unexpected(ws_error(socket.error()));
    // Only a message refused for its size fails here; other sync faults travel inside the returned
    // connection, so a success may still carry sync_fault.
    auto synced = sync_initial_state(**socket, timings);
    if (!synced) return std::unexpected(std::move(synced.error()));
    return WsConnection{std::move(synced->state), std::move(synced->tracking_id), std::move(*socket),
                        std::move(synced->fault), std::move(synced->gaps)};
}

void set_ws_read_timeout(platform::WebSocket& socket, std::chrono::milliseconds timeout) {
    socket.set_read_timeout(timeout);
}

}  // namespace tolvane::dxtrade
