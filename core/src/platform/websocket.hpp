#pragma once
// WebSocket client over plain TCP or TLS. The Beast/Asio implementation lives
// in one translation unit; everything else sees only this interface.

#include "error.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::platform {

// A WebSocket client error; `text` is the display text of its kind
// ("Connection closed normally", "IO error: ...", "HTTP error: 403 Forbidden", ...).
struct WsError {
    enum class Kind {
        ConnectionClosed, AlreadyClosed, Io, Tls, Capacity, Protocol, WriteBufferFull,
        Utf8, AttackAttempt, Url, Http, HttpFormat,
    };
    Kind kind;
    std::string text;
};

// BrokerError::WebSocket carrying the error's text.
BrokerError ws_error(const WsError& error);

struct WsRead {
    enum class Kind {
        Text,     // `data` holds the message
        Binary,   // `data` holds the message
        Close,    // the peer sent a close message
        Timeout,  // nothing arrived within the read time-out; the socket stays usable
        Error,    // `error` says what; the socket is no longer usable
    };
    Kind kind;
    std::string data;
    WsError error{WsError::Kind::Io, {}};
};

class WebSocket {
public:
    virtual ~WebSocket() = default;

    // Waits at most the current read time-out for the next message.
    virtual WsRead read() = 0;
    // Sends one text message and flushes it.
    virtual std::expected<void, WsError> send_text(std::string_view text) = 0;
    // Sends a close message without a status code; waits a bounded time.
    virtual void send_close_without_status() = 0;
    virtual void set_read_timeout(std::chrono::milliseconds timeout) = 0;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Opens ws:// or wss:// (TLS with the built-in roots, peer and host name verified,
// SNI sent) and performs the handshake with the given request headers in order.
std::expected<std::unique_ptr<WebSocket>, WsError> connect_websocket(const std::string& url, const HeaderList& headers,
                                                                     std::chrono::milliseconds read_timeout);

}  // namespace tolvane::platform
