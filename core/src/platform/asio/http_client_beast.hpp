#pragma once
// One HTTP/1.1 exchange over an Asio stream, read with Beast's parser. Included
// by exactly one translation unit per stream type (plain TCP, TLS) so that each
// compiles one instantiation.
//
// Every wait is an asynchronous operation driven by the connection's own
// io_context up to a deadline; a wait that runs out closes the socket and lets
// the operation finish before anything it refers to goes away.

#include "platform/http_client_transport.hpp"
#include "platform/http_syntax.hpp"
#include "platform/os_error.hpp"
#include "platform/asio/asio_wait.hpp"
#include "platform/asio/socket_quiet.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>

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
    // Each address in turn, the socket opened here: Asio's range connect reports
    // a socket it could not open (no descriptor left) as cancelled.
    ec = asio::error::not_found;
    for (const auto& address : addresses) {
        error_code ignored;
        socket.close(ignored);
        socket.open(address.endpoint().protocol(), ec);
        if (ec) continue;
        done = false;
        socket.async_connect(address.endpoint(), [&](error_code e) {
            ec = e;
            done = true;
        });
        if (!drive(ioc, done, deadline)) {
            abandon(ioc, socket, done);
            return timed_out();
        }
        if (!ec) break;
    }
    if (ec) return ExchangeFailure{"cannot connect to " + endpoint.host + " port " + endpoint.port + ": " + os_text(ec)};
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    return std::nullopt;
}

// Runs the TLS handshake that `start` begins (it takes the completion handler)
// until `deadline`: its result, or the time-out both systems word alike.
template <class Start>
std::expected<error_code, ExchangeFailure> handshake_within(asio::io_context& ioc, tcp::socket& socket,
                                                            const Endpoint& endpoint, Clock::time_point deadline,
                                                            milliseconds timeout, Start start) {
    bool done = false;
    error_code ec;
    start([&](error_code e) {
        ec = e;
        done = true;
    });
    if (!drive(ioc, done, deadline)) {
        abandon(ioc, socket, done);
        return std::unexpected(ExchangeFailure{"TLS handshake with " + endpoint.host + " timed out after " +
                                               std::to_string(timeout.count()) + " ms"});
    }
    return ec;
}

// "HTTP/1.1 200" with nothing after the code: Beast wants the blank before the
// (optional) reason phrase, so one is added to a complete status line at `start`.
inline void add_missing_reason_blank(std::string& data, std::size_t start) {
    const auto end = data.find("\r\n", start);
    if (end == std::string::npos || end - start != 12) return;
    const std::string_view line(data.data() + start, 12);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (line.starts_with("HTTP/") && digit(line[5]) && line[6] == '.' && digit(line[7]) && line[8] == ' ' &&
        digit(line[9]) && digit(line[10]) && digit(line[11]))
        data.insert(end, 1, ' ');
}

// True when the head names the chunked transfer coding more than once, which
// Beast would read as a body delimited by the end of the stream.
inline bool chunked_twice(const HeaderList& headers) {
    int count = 0;
    for (const auto& [name, value] : headers) {
        if (!iequals(name, "transfer-encoding")) continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const auto coding = trim(rest.substr(0, comma));
            if (iequals(trim(coding.substr(0, coding.find(';'))), "chunked")) ++count;
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
    }
    return count > 1;
}

inline std::string head_cap_text(bool header_done) {
    return std::string(header_done ? "reply headers, chunk lines and trailers" : "reply headers") + " larger than " +
           std::to_string(max_reply_header) + " bytes";
}

// Writes the request and reads one final reply on `stream`. `is_eof` tells
// whether an error means the peer ended the stream (TLS: also without
// close_notify); only `asio::error::eof` (TLS: close_notify) ends a body that
// runs to the end of the stream.
//
// Bytes are fed to Beast's parser by hand, so that everything outside the body
// (heads, interim replies, chunk lines, trailers) is counted against one cap:
// Beast bounds the head only. Trailer fields are parsed and dropped: the
// reply's headers are those of its head.
template <class Stream, class IsEof>
std::expected<WireReply, ExchangeFailure> exchange_on(asio::io_context& ioc, Stream& stream, tcp::socket& socket,
                                                      std::string_view head, std::string_view body, milliseconds stall,
                                                      milliseconds limit, IsEof is_eof) {
    // The stall limit bounds each wait, `limit` all of them together.
    const auto limit_at = Clock::now() + limit;
    const auto next_wait = [&] { return std::min(Clock::now() + stall, limit_at); };
    const auto over_limit = [&] {
        return Clock::now() >= limit_at ? std::optional(ExchangeFailure{exchange_limit_text(limit)}) : std::nullopt;
    };
    bool done = false;
    error_code ec;
    const std::array<asio::const_buffer, 2> request{asio::buffer(head.data(), head.size()),
                                                    asio::buffer(body.data(), body.size())};
    asio::async_write(stream, request, [&](error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    if (!drive(ioc, done, next_wait())) {
        abandon(ioc, socket, done);
        if (auto over = over_limit()) return std::unexpected(std::move(*over));
        return std::unexpected(ExchangeFailure{"sending the request: " + stall_text(stall)});
    }
    if (ec) return std::unexpected(ExchangeFailure{"sending the request failed: " + os_text(ec)});

    constexpr std::size_t read_size = 64 * 1024;
    std::string input;        // received, not yet parsed
    std::size_t parsed = 0;   // of `input`
    std::size_t outside = 0;  // bytes outside any body taken by the parser
    std::optional<http::response_parser<http::string_body>> parser;
    WireReply reply;
    bool have_head = false;
    const auto fresh_parser = [&] {
        parser.emplace();
        parser->header_limit(static_cast<std::uint32_t>(max_reply_header));
        parser->body_limit(max_reply_body);
        have_head = false;
    };
    fresh_parser();
    // Parses what `input` holds; false when the parser stopped on the error now in `ec`.
    const auto parse = [&]() -> std::expected<bool, ExchangeFailure> {
        while (parsed < input.size() && !parser->is_done()) {
            if (!parser->is_header_done()) add_missing_reason_blank(input, parsed);
            const std::size_t body_before = parser->get().body().size();
            error_code put_ec;
            std::size_t used = 0;
            try {
                used = parser->put(asio::buffer(input.data() + parsed, input.size() - parsed), put_ec);
            } catch (const std::length_error&) {
                // Beast's field container holds no name or value of 65,534 bytes or more.
                return std::unexpected(ExchangeFailure{std::string("reply ") + (have_head ? "trailer" : "header") +
                                                       " field larger than 65533 bytes"});
            }
            parsed += used;
            outside += used - (parser->get().body().size() - body_before);
            if (parser->is_header_done() && !have_head) {
                have_head = true;
                reply = WireReply{};
                reply.status = static_cast<int>(parser->get().result_int());
                for (const auto& field : parser->get()) reply.headers.emplace_back(field.name_string(), field.value());
                if (!put_ec && chunked_twice(reply.headers))
                    return std::unexpected(ExchangeFailure{"malformed reply: chunked transfer coding applied twice"});
                parser->eager(true);
            }
            if (put_ec == http::error::need_more) break;
            if (put_ec) {
                ec = put_ec;
                return false;
            }
            if (used == 0) break;
        }
        // What is left unparsed is an unfinished head, chunk line or trailer.
        if (!parser->is_done() && outside + (input.size() - parsed) > max_reply_header)
            return std::unexpected(ExchangeFailure{head_cap_text(parser->is_header_done())});
        return true;
    };

    for (;;) {
        auto parsed_well = parse();
        if (!parsed_well) return std::unexpected(std::move(parsed_well.error()));
        if (!*parsed_well) break;
        if (parser->is_done()) {
            // An interim answer (1xx) is followed by the real one.
            if (parser->get().result_int() >= 200) break;
            fresh_parser();
            continue;
        }
        // Room for the next read; what the parser took is dropped first.
        input.erase(0, parsed);
        parsed = 0;
        const std::size_t kept = input.size();
        input.resize(kept + read_size);
        done = false;
        std::size_t got = 0;
        stream.async_read_some(asio::buffer(input.data() + kept, read_size), [&](error_code e, std::size_t n) {
            ec = e;
            got = n;
            done = true;
        });
        const bool finished = drive(ioc, done, next_wait());
        if (!finished) abandon(ioc, socket, done);
        input.resize(kept + got);
        if (!finished) {
            if (auto over = over_limit()) return std::unexpected(std::move(*over));
            if (!parser->is_header_done()) return std::unexpected(ExchangeFailure{stall_text(stall)});
            ec = asio::error::timed_out;
            break;
        }
        if (!ec) continue;
        if (parser->is_header_done() && !parser->chunked() && !parser->content_length()) {
            // A body delimited by the end of the stream, which over TLS must end
            // with close_notify: a cut TCP connection may have cut the body too.
            if (ec != asio::error::eof) {
                if (is_eof(ec)) return std::unexpected(ExchangeFailure{"reply body ended before it was complete"});
                break;
            }
            auto more = parse();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            error_code eof_ec;
            parser->put_eof(eof_ec);
            if (!eof_ec) {
                ec = {};
                break;
            }
        }
        break;
    }

    if (!parser->is_header_done()) {
        if (is_eof(ec) && !parser->got_some())
            return std::unexpected(ExchangeFailure{"Empty reply from server"});
        if (ec == http::error::partial_message || is_eof(ec))
            return std::unexpected(ExchangeFailure{"connection closed before the reply headers were complete"});
        if (ec == http::error::header_limit) return std::unexpected(ExchangeFailure{head_cap_text(false)});
        if (ec.category() == http::make_error_code(http::error::end_of_stream).category())
            return std::unexpected(ExchangeFailure{"malformed reply: " + ec.message()});
        return std::unexpected(ExchangeFailure{"reading the reply failed: " + os_text(ec)});
    }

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
    reply.body = std::move(parser->get().body());
    reply.reusable = parser->keep_alive() && parsed == input.size();
    return reply;
}

}  // namespace tolvane::platform::http_detail
