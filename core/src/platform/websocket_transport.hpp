#pragma once
// What the WebSocket connect sequence needs of one handshake attempt, implemented
// with Beast: asio/websocket_plain.cpp for plain TCP, tls/websocket_tls.cpp for
// TLS (OpenSSL, on both systems); this header keeps Boost out of the connect
// sequence.

#include "platform/http_syntax.hpp"
#include "platform/websocket.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <variant>

namespace tolvane::platform::ws_detail {

using Clock = std::chrono::steady_clock;

// A ws or wss URL with its parts as written; `host` is what resolution, SNI and
// verification use.
using WsUrl = Url;

// A handshake answered with a status from 300 to 399 and a Location.
struct Redirect {
    int status;
    std::string location;
};

using Opened = std::variant<std::unique_ptr<WebSocket>, WsError, Redirect>;

// Resolution, TCP connect, (TLS) and the WebSocket handshake, all before `deadline`.
// Asio and OpenSSL report resource failures (no context, no socket) by throwing.
Opened open_plain(const WsUrl& url, const HeaderList& headers, std::chrono::milliseconds read_timeout,
                  std::chrono::milliseconds io_timeout, Clock::time_point deadline);
Opened open_tls(const WsUrl& url, const HeaderList& headers, std::chrono::milliseconds read_timeout,
                std::chrono::milliseconds io_timeout, Clock::time_point deadline);

}  // namespace tolvane::platform::ws_detail
