// The WebSocket client: Boost.Beast over Asio, plain TCP or TLS (OpenSSL).
//
// Every operation is asynchronous and driven by this socket's own io_context with
// a deadline. A read that runs out of time stays pending and is picked up by the
// next read: a synchronous Beast read ignores socket time-outs, and cancelling a
// pending read leaves the stream unusable.
//
// Handshake redirects are followed here, a few hops at most. A hop to another
// origin never carries the session's cookies, and a wss stream never continues
// over plain ws.

#include "platform/websocket.hpp"

#include "platform/tls_roots.hpp"
#include "platform/tls_verify.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <limits>
#include <optional>
#include <variant>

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

// Handshake answers with a Location that are followed; one more is an error.
constexpr int max_redirects = 3;

// Headers that identify the session; they never follow a redirect off-origin.
constexpr std::array session_headers{"cookie", "authorization", "x-csrf-token", "x-atmosphere-tracking-id"};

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

// Counts the bytes the TCP stream has written, so that a close can wait for its
// frame to leave without waiting for the peer's answer to it.
class WriteCounter {
public:
    std::size_t written() const noexcept { return written_; }

private:
    friend class beast::rate_policy_access;
    static constexpr std::size_t all = std::numeric_limits<std::size_t>::max();
    std::size_t available_read_bytes() const noexcept { return all; }
    std::size_t available_write_bytes() const noexcept { return all; }
    void transfer_read_bytes(std::size_t) const noexcept {}
    void transfer_write_bytes(std::size_t count) noexcept { written_ += count; }
    void on_timer() const noexcept {}

    std::size_t written_ = 0;
};

using TcpStream = beast::basic_stream<tcp, asio::any_io_executor, WriteCounter>;

// A handshake answered with a status from 300 to 399 and a Location.
struct Redirect {
    int status;
    std::string location;
};

template <bool Tls>
class BeastWebSocket final : public WebSocket {
    using Stream =
        std::conditional_t<Tls, websocket::stream<ssl::stream<TcpStream>>, websocket::stream<TcpStream>>;

public:
    BeastWebSocket(std::chrono::milliseconds read_timeout, std::chrono::milliseconds io_timeout)
        requires(!Tls)
        : ws_(ioc_), read_timeout_(read_timeout), io_timeout_(io_timeout) {}
    BeastWebSocket(std::chrono::milliseconds read_timeout, std::chrono::milliseconds io_timeout)
        requires(Tls)
        : ws_(ioc_, tls_), read_timeout_(read_timeout), io_timeout_(io_timeout) {}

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
        // Asio's host name check falls back to the common name; OpenSSL's own does not.
        if (!require_peer_name(SSL_get0_param(stream.native_handle()), host))
            return make_ws_error(Kind::Tls, "cannot set the name to verify");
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

using Opened = std::variant<std::unique_ptr<WebSocket>, WsError, Redirect>;

template <bool Tls>
Opened open_socket(const WsUrl& url, const HeaderList& headers, std::chrono::milliseconds read_timeout,
                   std::chrono::milliseconds io_timeout, Clock::time_point deadline) {
    auto socket = std::make_unique<BeastWebSocket<Tls>>(read_timeout, io_timeout);
    auto failed = socket->open(url, headers, deadline);
    if (!failed) return socket;
    if (auto* redirect = std::get_if<Redirect>(&*failed)) return std::move(*redirect);
    return std::get<WsError>(std::move(*failed));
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
            opened = current.tls ? open_socket<true>(current, current_headers, read_timeout, connect_timeout, deadline)
                                 : open_socket<false>(current, current_headers, read_timeout, connect_timeout, deadline);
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
