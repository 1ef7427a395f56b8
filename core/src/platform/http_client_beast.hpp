#pragma once
// One HTTP/1.1 exchange over an Asio stream, read with Beast's parser. Included
// by exactly one translation unit per stream type (plain TCP, TLS) so that each
// compiles one instantiation.
//
// Every wait is an asynchronous operation driven by the connection's own
// io_context up to a deadline; a wait that runs out closes the socket and lets
// the operation finish before anything it refers to goes away.

#include "error.hpp"
#include "platform/asio_wait.hpp"
#include "platform/http_client_transport.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <cerrno>
#include <optional>

#include <poll.h>

namespace tolvane::platform::http_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

// After a missed deadline: closes the socket and runs the pending operation to
// its (aborted) end.
inline void abandon(asio::io_context& ioc, tcp::socket& socket, const bool& done) {
    error_code ignored;
    socket.close(ignored);
    while (!done) {
        if (ioc.stopped()) ioc.restart();
        if (ioc.run_one() == 0) break;
    }
}

inline std::string os_text(const error_code& ec) {
    if (ec.category() == boost::system::system_category()) return io_error_text(ec.value());
    return ec.message();
}

// Resolves and connects to the first address that accepts.
inline std::optional<ExchangeFailure> connect_socket(asio::io_context& ioc, tcp::socket& socket,
                                                     const Endpoint& endpoint, Clock::time_point deadline,
                                                     milliseconds timeout) {
    const auto timed_out = [&] {
        return ExchangeFailure{"connection to " + endpoint.host + " port " + endpoint.port + " timed out after " +
                               std::to_string(timeout.count()) + " ms"};
    };
    bool done = false;
    error_code ec;
    tcp::resolver resolver(ioc);
    tcp::resolver::results_type addresses;
    resolver.async_resolve(endpoint.host, endpoint.port, [&](error_code e, tcp::resolver::results_type r) {
        ec = e;
        addresses = std::move(r);
        done = true;
    });
    if (!drive(ioc, done, deadline)) {
        resolver.cancel();
        while (!done && ioc.run_one() != 0) {
        }
        return timed_out();
    }
    if (ec) return ExchangeFailure{"could not resolve host " + endpoint.host};
    done = false;
    asio::async_connect(socket, addresses, [&](error_code e, const tcp::endpoint&) {
        ec = e;
        done = true;
    });
    if (!drive(ioc, done, deadline)) {
        abandon(ioc, socket, done);
        return timed_out();
    }
    if (ec) return ExchangeFailure{"cannot connect to " + endpoint.host + " port " + endpoint.port + ": " + os_text(ec)};
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    return std::nullopt;
}

// True when an idle socket has nothing to read: a peer that closed it, or sent
// bytes nobody asked for, makes it unusable.
inline bool socket_quiet(tcp::socket& socket) {
    if (!socket.is_open()) return false;
    pollfd entry{socket.native_handle(), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 0;
}

// Writes the request and reads one final reply on `stream`. `is_eof` tells
// whether an error means the peer ended the stream (TLS: also without close_notify).
template <class Stream, class IsEof>
std::expected<WireReply, ExchangeFailure> exchange_on(asio::io_context& ioc, Stream& stream, tcp::socket& socket,
                                                      beast::flat_buffer& buffer, std::string_view head,
                                                      std::string_view body, milliseconds stall, IsEof is_eof) {
    bool done = false;
    error_code ec;
    const std::array<asio::const_buffer, 2> request{asio::buffer(head.data(), head.size()),
                                                    asio::buffer(body.data(), body.size())};
    asio::async_write(stream, request, [&](error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    if (!drive(ioc, done, Clock::now() + stall)) {
        abandon(ioc, socket, done);
        return std::unexpected(ExchangeFailure{"sending the request: " + stall_text(stall)});
    }
    if (ec) return std::unexpected(ExchangeFailure{"sending the request failed: " + os_text(ec)});

    std::optional<http::response_parser<http::string_body>> parser;
    const auto fresh_parser = [&] {
        parser.emplace();
        parser->header_limit(static_cast<std::uint32_t>(max_reply_header));
        parser->body_limit(max_reply_body);
    };
    fresh_parser();
    for (;;) {
        if (parser->is_done()) {
            // An interim answer (1xx) is followed by the real one.
            if (parser->get().result_int() >= 200) break;
            fresh_parser();
        }
        done = false;
        http::async_read_some(stream, buffer, *parser, [&](error_code e, std::size_t) {
            ec = e;
            done = true;
        });
        if (!drive(ioc, done, Clock::now() + stall)) {
            abandon(ioc, socket, done);
            if (!parser->is_header_done()) return std::unexpected(ExchangeFailure{stall_text(stall)});
            ec = asio::error::timed_out;
            break;
        }
        if (!ec) continue;
        if (is_eof(ec) && parser->is_header_done() && !parser->chunked() && !parser->content_length()) {
            // A body delimited by the end of the stream.
            error_code eof_ec;
            parser->put_eof(eof_ec);
            if (!eof_ec) {
                ec = {};
                continue;
            }
        }
        break;
    }

    if (!parser->is_header_done()) {
        if (ec == http::error::end_of_stream || (is_eof(ec) && !parser->got_some()))
            return std::unexpected(ExchangeFailure{"Empty reply from server"});
        if (ec == http::error::partial_message || is_eof(ec))
            return std::unexpected(ExchangeFailure{"connection closed before the reply headers were complete"});
        if (ec == http::error::header_limit)
            return std::unexpected(
                ExchangeFailure{"reply headers larger than " + std::to_string(max_reply_header) + " bytes"});
        if (ec.category() == http::make_error_code(http::error::end_of_stream).category())
            return std::unexpected(ExchangeFailure{"malformed reply: " + ec.message()});
        return std::unexpected(ExchangeFailure{"reading the reply failed: " + os_text(ec)});
    }

    auto& message = parser->get();
    WireReply reply;
    reply.status = static_cast<int>(message.result_int());
    for (const auto& field : message) reply.headers.emplace_back(field.name_string(), field.value());
    if (ec) {
        if (ec == asio::error::timed_out) {
            reply.body_error = stall_text(stall);
            reply.body_timed_out = true;
        } else if (ec == http::error::body_limit) {
            reply.body_error = "reply body larger than " + std::to_string(max_reply_body) + " bytes";
        } else if (ec == http::error::partial_message || is_eof(ec)) {
            reply.body_error = "reply body ended before it was complete";
        } else if (ec.category() == http::make_error_code(http::error::end_of_stream).category()) {
            reply.body_error = "malformed reply body: " + ec.message();
        } else {
            reply.body_error = "reading the reply body failed: " + os_text(ec);
        }
        return reply;
    }
    reply.body = std::move(message.body());
    reply.reusable = parser->keep_alive() && buffer.size() == 0;
    return reply;
}

}  // namespace tolvane::platform::http_detail
