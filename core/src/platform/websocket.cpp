// The WebSocket client: Boost.Beast over Asio, plain TCP or TLS (OpenSSL).
//
// Every operation is asynchronous and driven by this socket's own io_context with
// a deadline. A read that runs out of time stays pending and is picked up by the
// next read: a synchronous Beast read ignores socket time-outs, and cancelling a
// pending read leaves the stream unusable.

#include "platform/websocket.hpp"

#include "platform/tls_roots.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cerrno>
#include <exception>
#include <optional>

namespace tolvane::platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Kind = WsError::Kind;

// How long a close waits for the peer's answer before the connection is dropped.
constexpr std::chrono::milliseconds close_wait{1000};

struct WsUrl {
    bool tls = false;
    std::string host;       // without IPv6 brackets: for resolution, SNI and verification
    std::string port;
    std::string authority;  // host[:port] as written
    std::string target;     // path and query, at least "/"
};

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

const boost::system::error_category& http_category() {
    return http::make_error_code(http::error::end_of_stream).category();
}

WsError map_error(const beast::error_code& ec) {
    if (ec == websocket::error::closed) return make_ws_error(Kind::ConnectionClosed);
    if (ec == websocket::error::buffer_overflow || ec == websocket::error::message_too_big)
        return make_ws_error(Kind::Capacity, "Message too long");
    if (ec == websocket::error::bad_frame_payload || ec == websocket::error::bad_close_payload)
        return make_ws_error(Kind::Utf8);
    if (ec == websocket::condition::protocol_violation || ec == websocket::condition::handshake_failed)
        return make_ws_error(Kind::Protocol, ec.message());
    if (ec.category() == asio::error::get_ssl_category() || ec == ssl::error::stream_truncated)
        return make_ws_error(Kind::Tls, ec.message());
    if (ec == asio::error::eof) return make_ws_error(Kind::Protocol, "Connection reset without closing handshake");
    if (ec.category() == http_category()) return make_ws_error(Kind::Protocol, "invalid handshake answer: " + ec.message());
    if (ec.category() == boost::system::system_category()) return make_ws_error(Kind::Io, io_error_text(ec.value()));
    return make_ws_error(Kind::Io, ec.message());
}

WsError timed_out() { return make_ws_error(Kind::Io, io_error_text(ETIMEDOUT)); }

template <bool Tls>
class BeastWebSocket final : public WebSocket {
    using Stream = std::conditional_t<Tls, websocket::stream<ssl::stream<beast::tcp_stream>>,
                                      websocket::stream<beast::tcp_stream>>;

public:
    BeastWebSocket(std::chrono::milliseconds read_timeout, std::chrono::milliseconds io_timeout)
        requires(!Tls)
        : ws_(ioc_), read_timeout_(read_timeout), io_timeout_(io_timeout) {}
    BeastWebSocket(std::chrono::milliseconds read_timeout, std::chrono::milliseconds io_timeout)
        requires(Tls)
        : ws_(ioc_, tls_), read_timeout_(read_timeout), io_timeout_(io_timeout) {}

    // Resolution, TCP connect, TLS and WebSocket handshake, all within `io_timeout_`.
    std::optional<WsError> open(const WsUrl& url, const HeaderList& headers) {
        const auto deadline = Clock::now() + io_timeout_;
        bool done = false;
        beast::error_code ec;

        tcp::resolver resolver(ioc_);
        tcp::resolver::results_type endpoints;
        resolver.async_resolve(url.host, url.port, [&](beast::error_code e, tcp::resolver::results_type r) {
            ec = e;
            endpoints = std::move(r);
            done = true;
        });
        if (!drive(done, deadline)) return timed_out();
        if (ec) return map_error(ec);

        // Each resolved address in turn until one accepts.
        done = false;
        beast::get_lowest_layer(ws_).async_connect(endpoints, [&](beast::error_code e, const tcp::endpoint&) {
            ec = e;
            done = true;
        });
        if (!drive(done, deadline)) return timed_out();
        if (ec) return map_error(ec);
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);

        if constexpr (Tls) {
            if (auto failed = tls_handshake(url.host, deadline)) return failed;
        }

        ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
            // Beast's key is the one it checks the answer against: keep it, in our place.
            const std::string key(request[http::field::sec_websocket_key]);
            request.base().clear();
            bool key_placed = false;
            for (const auto& [name, value] : headers) {
                if (iequals(name, "Sec-WebSocket-Key")) {
                    request.insert(name, key);
                    key_placed = true;
                } else {
                    request.insert(name, value);
                }
            }
            if (!key_placed) request.insert(http::field::sec_websocket_key, key);
        }));
        done = false;
        websocket::response_type response;
        ws_.async_handshake(response, url.authority, url.target, [&](beast::error_code e) {
            ec = e;
            done = true;
        });
        if (!drive(done, deadline)) return timed_out();
        // Redirects are not followed: a handshake answered elsewhere would carry the
        // session's cookies to whatever origin the answer names.
        if (ec == websocket::error::upgrade_declined)
            return make_ws_error(Kind::Http, http_status_text(static_cast<int>(response.result_int())));
        if (ec) return map_error(ec);
        // The close frame counts, not how the TCP teardown after it went.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::close) peer_closed_ = true;
        });
        return std::nullopt;
    }

    WsRead read() override {
        if (closed_) return error_read(make_ws_error(Kind::AlreadyClosed));
        if (!read_pending_) {
            read_pending_ = true;
            read_done_ = false;
            ws_.async_read(buffer_, [this](beast::error_code e, std::size_t) {
                read_ec_ = e;
                read_done_ = true;
            });
        }
        if (!drive(read_done_, Clock::now() + read_timeout_)) return WsRead{WsRead::Kind::Timeout, {}};
        read_pending_ = false;
        if (read_ec_) {
            closed_ = true;
            if (read_ec_ == websocket::error::closed || peer_closed_) return WsRead{WsRead::Kind::Close, {}};
            return error_read(map_error(read_ec_));
        }
        WsRead result{ws_.got_text() ? WsRead::Kind::Text : WsRead::Kind::Binary, beast::buffers_to_string(buffer_.data())};
        buffer_.consume(buffer_.size());
        return result;
    }

    std::expected<void, WsError> send_text(std::string_view text) override {
        if (closed_) return std::unexpected(make_ws_error(Kind::AlreadyClosed));
        // The socket owns the bytes: a write that outlives this call still reads them.
        write_buffer_.assign(text);
        write_done_ = false;
        ws_.text(true);
        ws_.async_write(asio::buffer(write_buffer_), [this](beast::error_code e, std::size_t) {
            write_ec_ = e;
            write_done_ = true;
        });
        if (!drive(write_done_, Clock::now() + io_timeout_)) {
            closed_ = true;
            return std::unexpected(timed_out());
        }
        if (write_ec_) {
            closed_ = true;
            return std::unexpected(map_error(write_ec_));
        }
        return {};
    }

    void send_close_without_status() override {
        if (closed_) return;
        closed_ = true;
        close_done_ = false;
        // An empty close reason sends a close frame without a status code.
        ws_.async_close(websocket::close_reason{}, [this](beast::error_code) { close_done_ = true; });
        drive(close_done_, Clock::now() + close_wait);
    }

    void set_read_timeout(std::chrono::milliseconds timeout) override { read_timeout_ = timeout; }

private:
    static WsRead error_read(WsError error) {
        WsRead result{WsRead::Kind::Error, {}};
        result.error = std::move(error);
        return result;
    }

    std::optional<WsError> tls_handshake(const std::string& host, Clock::time_point deadline) {
        beast::error_code ec;
        const auto roots = builtin_root_certificates_pem();
        tls_.add_certificate_authority(asio::buffer(roots.data(), roots.size()), ec);
        if (ec) return map_error(ec);
        auto& stream = ws_.next_layer();
        beast::error_code not_ip;
        asio::ip::make_address(host, not_ip);
        // SNI carries host names only, never address literals.
        if (not_ip && SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()) != 1)
            return make_ws_error(Kind::Tls, "cannot set the server name");
        stream.set_verify_mode(ssl::verify_peer);
        stream.set_verify_callback(ssl::host_name_verification(host));
        bool done = false;
        stream.async_handshake(ssl::stream_base::client, [&](beast::error_code e) {
            ec = e;
            done = true;
        });
        if (!drive(done, deadline)) return timed_out();
        if (ec) return map_error(ec);
        return std::nullopt;
    }

    // Runs handlers until `done` is set or the deadline passes; true when done.
    bool drive(const bool& done, Clock::time_point deadline) {
        while (!done) {
            if (ioc_.stopped()) ioc_.restart();
            if (ioc_.run_one_until(deadline) == 0) break;
        }
        return done;
    }

    // Declaration order matters: the stream goes before the contexts it uses.
    asio::io_context ioc_;
    ssl::context tls_{ssl::context::tls_client};
    Stream ws_;
    beast::flat_buffer buffer_;
    std::string write_buffer_;
    std::chrono::milliseconds read_timeout_;
    std::chrono::milliseconds io_timeout_;
    bool closed_ = false;
    bool peer_closed_ = false;
    bool read_pending_ = false;
    bool read_done_ = false;
    bool write_done_ = false;
    bool close_done_ = false;
    beast::error_code read_ec_;
    beast::error_code write_ec_;
};

template <bool Tls>
std::expected<std::unique_ptr<WebSocket>, WsError> open_socket(const WsUrl& url, const HeaderList& headers,
                                                               std::chrono::milliseconds read_timeout,
                                                               std::chrono::milliseconds connect_timeout) {
    auto socket = std::make_unique<BeastWebSocket<Tls>>(read_timeout, connect_timeout);
    if (auto failed = socket->open(url, headers)) return std::unexpected(std::move(*failed));
    return socket;
}

}  // namespace

std::expected<std::unique_ptr<WebSocket>, WsError> connect_websocket(const std::string& url, const HeaderList& headers,
                                                                     std::chrono::milliseconds read_timeout,
                                                                     std::chrono::milliseconds connect_timeout) {
    if (auto checked = check_ws_request(url, headers); !checked)
        return std::unexpected(make_ws_error(Kind::HttpFormat, checked.error()));
    auto parsed = parse_ws_url(url);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    try {
        if (parsed->tls) return open_socket<true>(*parsed, headers, read_timeout, connect_timeout);
        return open_socket<false>(*parsed, headers, read_timeout, connect_timeout);
    } catch (const std::exception& failure) {
        // Asio and OpenSSL report resource failures (no context, no socket) by throwing.
        return std::unexpected(make_ws_error(Kind::Io, failure.what()));
    }
}

}  // namespace tolvane::platform
