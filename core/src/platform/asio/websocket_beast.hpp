#pragma once
// The WebSocket over Boost.Beast, for one stream type at a time: plain TCP in
// websocket_plain.cpp; TLS in tls/ (websocket_tls.cpp for the connect and
// websocket_tls_io.cpp for reading, writing and closing, as one unit for both
// would be the largest of the build).
//
// Every operation is asynchronous and driven by this socket's own io_context with
// a deadline. A read that runs out of time stays pending and is picked up by the
// next read: a synchronous Beast read ignores socket time-outs, and cancelling a
// pending read leaves the stream unusable.

#include "platform/os_error.hpp"
#include "platform/asio/asio_wait.hpp"
#include "platform/websocket_transport.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace tolvane::platform::ws_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Kind = WsError::Kind;

inline const boost::system::error_category& http_category() {
    return http::make_error_code(http::error::end_of_stream).category();
}

// The mapping common to both streams; the TLS unit maps its own errors first.
inline WsError map_common_error(const beast::error_code& ec) {
    if (ec == websocket::error::closed) return make_ws_error(Kind::ConnectionClosed);
    if (ec == websocket::error::buffer_overflow || ec == websocket::error::message_too_big)
        return make_ws_error(Kind::Capacity, "Message too long");
    if (ec == websocket::error::bad_frame_payload || ec == websocket::error::bad_close_payload)
        return make_ws_error(Kind::Utf8);
    if (ec == websocket::condition::protocol_violation || ec == websocket::condition::handshake_failed)
        return make_ws_error(Kind::Protocol, ec.message());
    if (ec == asio::error::eof) return make_ws_error(Kind::Protocol, "Connection reset without closing handshake");
    if (ec.category() == http_category()) return make_ws_error(Kind::Protocol, "invalid handshake answer: " + ec.message());
    if (ec.category() == boost::system::system_category()) return make_ws_error(Kind::Io, io_error_text(ec.value()));
    return make_ws_error(Kind::Io, ec.message());
}

inline WsError timed_out() { return make_ws_error(Kind::Io, io_error_text(asio::error::timed_out)); }

// The most a handshake answer may take, all of it: the HTTP client's head cap and
// body cap together. Beast's handshake parser bounds neither chunk lines nor
// trailers, so the bytes it reads are counted instead.
inline constexpr std::size_t max_handshake_reply = 256 * 1024 + 10'485'760;

inline WsError handshake_reply_too_large() {
    return make_ws_error(Kind::Capacity, "handshake answer larger than " + std::to_string(max_handshake_reply) + " bytes");
}

// Counts the bytes the TCP stream has written, so that a close can wait for its
// frame to leave without waiting for the peer's answer to it, and those it has
// read, so that a handshake answer cannot grow without bound.
class WriteCounter {
public:
    std::size_t written() const noexcept { return written_; }
    std::size_t read() const noexcept { return read_; }

private:
    friend class beast::rate_policy_access;
    static constexpr std::size_t all = std::numeric_limits<std::size_t>::max();
    std::size_t available_read_bytes() const noexcept { return all; }
    std::size_t available_write_bytes() const noexcept { return all; }
    void transfer_read_bytes(std::size_t count) noexcept { read_ += count; }
    void transfer_write_bytes(std::size_t count) noexcept { written_ += count; }
    void on_timer() const noexcept {}

    std::size_t written_ = 0;
    std::size_t read_ = 0;
};

using TcpStream = beast::basic_stream<tcp, asio::any_io_executor, WriteCounter>;

// `Tls` is what lies under the WebSocket: its `Layer` type (TcpStream, or a TLS
// stream over it), the arguments that construct it, its own handshake and the
// errors it maps itself.
template <class Tls>
class BeastWebSocket final : public WebSocket {
    using Stream = websocket::stream<typename Tls::Layer>;

public:
    BeastWebSocket(std::chrono::milliseconds read_timeout, std::chrono::milliseconds io_timeout)
        : ws_(std::make_from_tuple<Stream>(tls_.layer_args(ioc_))), read_timeout_(read_timeout), io_timeout_(io_timeout) {
        // The message's buffer bounds it (max_ws_message_bytes), frames included:
        // Beast refuses a frame whose payload would not fit at once, before reading
        // it, and reports that as buffer_overflow. Beast's own limit stays off: its
        // refusal first runs a closing handshake that waits for the peer to end the
        // connection, and a failure in that handshake takes the refusal's place.
        ws_.read_message_max(0);
    }
    // Resolution, TCP connect, TLS and WebSocket handshake, all before `deadline`.
    // Nothing when the stream is open.
    std::optional<std::variant<WsError, Redirect>> open(const WsUrl& url, const HeaderList& headers,
                                                        Clock::time_point deadline) {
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

        if (auto failed = tls_.handshake(ws_, url.host, deadline, [this](const bool& done, Clock::time_point until) {
                return drive(done, until);
            }))
            return failed;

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
        const auto& counter = beast::get_lowest_layer(ws_).rate_policy();
        const std::size_t read_before = counter.read();
        ws_.async_handshake(response, url.authority, url.target, [&](beast::error_code e) {
            ec = e;
            done = true;
        });
        // Each completed read is one handler: the count is checked after each.
        while (!done) {
            if (ioc_.stopped()) ioc_.restart();
            if (ioc_.run_one_until(deadline) == 0) return timed_out();
            if (!done && counter.read() - read_before > max_handshake_reply) return handshake_reply_too_large();
        }
        if (ec == websocket::error::upgrade_declined) {
            const int status = static_cast<int>(response.result_int());
            const auto location = response.find(http::field::location);
            if (status >= 300 && status <= 399 && location != response.end())
                return Redirect{status, std::string(location->value())};
            return make_ws_error(Kind::Http, http_status_text(status));
        }
        if (ec) return map_error(ec);
        // The close frame counts, not how the TCP teardown after it went.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind != websocket::frame_type::close) return;
            peer_closed_ = true;
            // Beast would answer with the peer's status code, or 1000 for none; our
            // answer carries none. A close already under way is its answer: the read
            // then waits for this one to be written (Beast's read and close share
            // the write lock for just this meeting) and ends as closed.
            if (!closed_) {
                closed_ = true;
                ws_.async_close(websocket::close_reason{}, [](beast::error_code) {});
            }
        });
        return std::nullopt;
    }

    WsRead read() override;
    std::expected<void, WsError> send_text(std::string_view text) override;
    void send_close_without_status() override;

    void set_read_timeout(std::chrono::milliseconds timeout) override { read_timeout_ = timeout; }

private:
    static WsRead error_read(WsError error) {
        WsRead result{WsRead::Kind::Error, {}};
        result.error = std::move(error);
        return result;
    }

    WsError map_error(const beast::error_code& ec) const {
        if (auto own = Tls::map_error(ec)) return *own;
        return map_common_error(ec);
    }

    bool drive(const bool& done, Clock::time_point deadline) { return platform::drive(ioc_, done, deadline); }

    // Declaration order matters: the stream goes before the contexts it uses.
    asio::io_context ioc_;
    Tls tls_;
    Stream ws_;
    // A read fills the message in place, so that it is handed over without a copy.
    std::string message_;
    std::optional<asio::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>> reading_;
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

// Reading, writing and closing are defined apart from the class, so that a unit
// can leave their instantiation to another (extern template) and stay small.
template <class Tls>
WsRead BeastWebSocket<Tls>::read() {
    if (closed_) return error_read(make_ws_error(Kind::AlreadyClosed));
    if (!read_pending_) {
        read_pending_ = true;
        read_done_ = false;
        message_.clear();
        reading_.emplace(message_, max_ws_message_bytes);
        ws_.async_read(*reading_, [this](beast::error_code e, std::size_t) {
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
    reading_.reset();
    return WsRead{ws_.got_text() ? WsRead::Kind::Text : WsRead::Kind::Binary, std::exchange(message_, {})};
}

template <class Tls>
std::expected<void, WsError> BeastWebSocket<Tls>::send_text(std::string_view text) {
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

template <class Tls>
void BeastWebSocket<Tls>::send_close_without_status() {
    if (closed_) return;
    closed_ = true;
    // An empty close reason sends a close frame without a status code. Only its
    // write is waited for: the peer's answer, if any, is left unread.
    const auto& counter = beast::get_lowest_layer(ws_).rate_policy();
    const auto before = counter.written();
    ws_.async_close(websocket::close_reason{}, [this](beast::error_code) { close_done_ = true; });
    const auto deadline = Clock::now() + io_timeout_;
    while (counter.written() == before && !close_done_) {
        if (ioc_.stopped()) ioc_.restart();
        if (ioc_.run_one_until(deadline) == 0) break;
    }
}

using Opened = std::variant<std::unique_ptr<WebSocket>, WsError, Redirect>;

template <class Tls>
Opened open_socket(const WsUrl& url, const HeaderList& headers, std::chrono::milliseconds read_timeout,
                   std::chrono::milliseconds io_timeout, Clock::time_point deadline) {
    auto socket = std::make_unique<BeastWebSocket<Tls>>(read_timeout, io_timeout);
    auto failed = socket->open(url, headers, deadline);
    if (!failed) return socket;
    if (auto* redirect = std::get_if<Redirect>(&*failed)) return std::move(*redirect);
    return std::get<WsError>(std::move(*failed));
}
}  // namespace tolvane::platform::ws_detail
