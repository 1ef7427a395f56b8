#pragma once
// WebSocket client over plain TCP or TLS. The streams are Beast over Asio with
// the system's TLS (platform/asio/, posix/, windows/); everything else sees only
// this interface.

#include <chrono>
#include <cstddef>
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

// The error of `kind` with its display text; `detail` fills the kinds that carry one
// (Io, Tls, Capacity, Protocol, Url, Http, HttpFormat).
WsError make_ws_error(WsError::Kind kind, std::string_view detail = {});

// "403 Forbidden"; "599 <unknown status code>" for a code without a standard phrase.
std::string http_status_text(int status);

// The longest message the client reads, whole or in frames: enough for the order
// list of a large account (well over 100,000 orders). A longer one is a Capacity
// error as soon as a frame's header shows it would pass this, before its payload
// is read or stored.
inline constexpr std::size_t max_ws_message_bytes = 64 * 1024 * 1024;

struct WsRead {
    enum class Kind {
        Text,     // `data` holds the message
        Binary,   // `data` holds the message
        Close,    // the peer sent a close message
        Timeout,  // nothing arrived within the read time-out; the socket stays usable
        Error,    // `error` says what (Capacity: a message over max_ws_message_bytes
                  // was refused); the socket is no longer usable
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
    // Sends a close message without a status code; waits for its write only,
    // never for the peer's answer.
    virtual void send_close_without_status() = 0;
    virtual void set_read_timeout(std::chrono::milliseconds timeout) = 0;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Checks that a handshake request can be built: the URL is a URI and every header has a
// token name and a value without control characters (CR and LF above all). The error text
// names the problem, never a header's value.
std::expected<void, std::string> check_ws_request(std::string_view url, const HeaderList& headers);

// Opens ws:// or wss:// (TLS with the built-in roots, peer and host name verified,
// SNI sent) and performs the handshake. The request carries exactly `headers`, in order;
// the Sec-WebSocket-Key entry gets this handshake's fresh key in place of its value
// (appended when absent). An answer from 300 to 399 with a Location is followed up to
// three times (a relative Location against the request's URL), with the same headers;
// a hop to another origin drops the session's headers and names the new Host, and a
// hop from wss to ws is refused. Any other answer than 101 is an Http error. The whole
// connect, redirects included, ends within `connect_timeout`.
std::expected<std::unique_ptr<WebSocket>, WsError> connect_websocket(
    const std::string& url, const HeaderList& headers, std::chrono::milliseconds read_timeout,
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30));

}  // namespace tolvane::platform
