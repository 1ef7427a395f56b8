#pragma once
// What the HTTP agent needs of a connection: one request written, one reply read.
// Beast over Asio implements it: asio/http_client_plain.cpp for plain TCP,
// tls/http_client_tls.cpp for TLS (OpenSSL, on both systems); this header keeps
// Boost out of the agent.

#include "platform/http_client.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::platform::http_detail {

using std::chrono::milliseconds;

// Where a connection goes. `host` is the name to resolve and, for TLS, to send
// as SNI and to verify: an IPv6 address without brackets.
struct Endpoint {
    bool tls = false;
    std::string host;
    std::string port;
};

// The bytes of a reply outside its body (head, interim replies, chunk lines and
// trailers) up to this many in total are read; more is a transport failure.
inline constexpr std::size_t max_reply_header = 256 * 1024;

struct WireReply {
    int status = 0;
    HeaderList headers;  // of the head as received, in order; trailer fields are dropped
    std::string body;    // as received (content encoding not undone), at most max_reply_body
    std::optional<std::string> body_error;
    bool body_timed_out = false;  // body_error is the no-data time-out
    bool reusable = false;  // the connection may carry another request
};

// Why an exchange gave no reply. `text` goes after "{url}: ".
struct ExchangeFailure {
    std::string text;
};

class Connection {
public:
    virtual ~Connection() = default;
    // Writes `head` (request line and headers, ending with the blank line) and
    // the body, then reads one final reply. Each wait for the peer ends after
    // `stall` without progress, and the whole exchange after `limit`.
    virtual std::expected<WireReply, ExchangeFailure> exchange(std::string_view head, std::string_view body,
                                                                milliseconds stall, milliseconds limit) = 0;
    // False when the idle connection was closed by the peer or holds unread bytes;
    // such a connection must not carry a request.
    virtual bool idle_and_open() = 0;
};

// The trust settings of TLS connections (built-in roots), made once per agent.
struct TlsSettings;
std::expected<std::shared_ptr<TlsSettings>, std::string> make_tls_settings();

// Resolution, TCP connect and, for TLS, the handshake with the peer and its
// name verified, all within `timeout`.
std::expected<std::unique_ptr<Connection>, ExchangeFailure> connect_plain(const Endpoint& endpoint,
                                                                          milliseconds timeout);
std::expected<std::unique_ptr<Connection>, ExchangeFailure> connect_tls(const Endpoint& endpoint,
                                                                        const std::shared_ptr<TlsSettings>& tls,
                                                                        milliseconds timeout);

// "no data received for 60 seconds" style texts shared by both transports.
std::string stall_text(milliseconds stall);
// "reply not complete within 120 seconds" style texts.
std::string exchange_limit_text(milliseconds limit);

}  // namespace tolvane::platform::http_detail
