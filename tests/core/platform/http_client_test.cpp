/*
 * Drives the agent from make_http_agent against a local HttpTestServer. The server records each
 * request and answers with raw bytes chosen by a handler. Tests check the request line and headers
 * the agent writes, and the HttpReply or HttpError it returns. They also check the texts that
 * text(), reply_json and http_status_error derive from those results. Cases cover body framing,
 * redirects across origins, the 10 MiB body cap and the shared head cap, gzip, deflate, brotli and
 * zstd decoding, malformed replies, time-outs, and descriptor exhaustion in a forked child. One
 * test asserts that no brotli or zstd decoder library is mapped yet, so it depends on running
 * before any test that sends such a reply.
 */
#include "platform/http_client.hpp"

#include "core/platform/http_test_server.hpp"
#include "dxtrade/rest/reply_json.hpp"
#include "dxtrade/transport_errors.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/http_decode.hpp"
#include "support/timing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

using namespace tolvane;
using namespace tolvane::platform;
using tolvane::dxtrade::http_status_error;
using tolvane::dxtrade::reply_json;
using tolvane::testing::http_response;
using tolvane::testing::HttpTestServer;
using tolvane::testing::scheduling_slack;
using tolvane::testing::SeenRequest;

namespace {

// The stall bound is generous: a loaded machine (sanitizers, parallel tests)
// must not turn a slow 10 MiB reply into a time-out.
constexpr std::chrono::milliseconds test_stall = std::chrono::seconds(20);

// Each call builds a new agent with a fixed User-Agent. stall bounds how long any read may wait
// for data, and exchange_limit bounds the whole exchange. The two-minute default lies far above
// any single test's run time.
std::shared_ptr<HttpAgent> test_agent(std::chrono::milliseconds stall = test_stall,
                                      std::chrono::milliseconds exchange_limit = std::chrono::minutes(2)) {
    HttpAgentOptions options;
    options.user_agent = "TestAgent/1.0";
    options.stall_timeout = stall;
    options.exchange_limit = exchange_limit;
    return make_http_agent(options);
}

// The lambda captures status, body and headers by copy, so the handler outlives this call and
// answers every request the same way.
HttpTestServer::Handler always(int status, std::string body, std::string headers = "") {
    return [=](const SeenRequest&) { return http_response(status, body, headers); };
}

// The header lines after Host.
std::vector<std::string> own_headers(const SeenRequest& request) {
    std::vector<std::string> lines;
    // Order is kept, so tests can compare the exact sequence of header lines the agent wrote.
    for (const auto& line : request.header_lines())
        if (!line.starts_with("Host:")) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(HttpClient, SendsHeadersInOrderWithEmptyValuesAndTheBodyAsGiven) {
    HttpTestServer server(always(200, "ok"));
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = server.url("/api/x?a=1");
    // Empty values must still go out as bare "Name:" lines, in the order given.
    request.headers = {{"Accept", "*/*"}, {"X-CSRF-Token", ""}, {"Origin", "http://o"}, {"Cookie", ""}};
    request.body = "{\"k\":\"v\"}";
    auto reply = test_agent()->send(request);
    ASSERT_TRUE(reply.has_value()) << reply.error().display();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->text().value(), "ok");

    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.request_line(), "POST /api/x?a=1 HTTP/1.1");
    // Nothing beyond the agent's User-Agent and the request's own headers.
    const std::vector<std::string> expected{"User-Agent: TestAgent/1.0", "Accept: */*", "X-CSRF-Token:",
                                            "Origin: http://o", "Cookie:", "Content-Length: 9"};
    // User-Agent leads and Content-Length comes last. It is 9 because the body {"k":"v"} has nine
    // bytes, and the agent adds nothing else.
    EXPECT_EQ(own_headers(seen), expected);
    EXPECT_EQ(seen.body, "{\"k\":\"v\"}");
}

TEST(HttpClient, BodyFormsAndMethods) {
    struct Case {
        HttpMethod method;
        std::optional<std::string> body;
        bool json;
        HeaderList headers;
        std::string request_line;
        std::vector<std::string> expected;  // after User-Agent
    };
    // A body of nullopt sends no Content-Length at all, while an empty body sends Content-Length:
    // 0. The json flag adds Content-Type: application/json only when the request has no
    // Content-Type of its own.
    const std::vector<Case> cases{
        {HttpMethod::Post, std::nullopt, false, {{"A", "1"}}, "POST / HTTP/1.1", {"A: 1"}},
        {HttpMethod::Post, "", false, {}, "POST / HTTP/1.1", {"Content-Length: 0"}},
        {HttpMethod::Put, "{}", true, {}, "PUT / HTTP/1.1", {"Content-Type: application/json", "Content-Length: 2"}},
        {HttpMethod::Put, "{}", true, {{"Content-Type", "application/json; charset=UTF-8"}}, "PUT / HTTP/1.1",
         {"Content-Type: application/json; charset=UTF-8", "Content-Length: 2"}},
        {HttpMethod::Delete, std::nullopt, false, {{"Accept", "*/*"}}, "DELETE / HTTP/1.1", {"Accept: */*"}},
        {HttpMethod::Get, std::nullopt, false, {{"Accept", "text/html"}}, "GET / HTTP/1.1", {"Accept: text/html"}},
    };
    for (const auto& c : cases) {
        HttpTestServer server(always(200, ""));
        // The aggregate order is method, url, headers, body, and the json flag.
        HttpRequest request{c.method, server.url("/"), c.headers, c.body, c.json};
        ASSERT_TRUE(test_agent()->send(request).has_value()) << c.request_line;
        const auto seen = server.requests().at(0);
        EXPECT_EQ(seen.request_line(), c.request_line);
        auto lines = own_headers(seen);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "User-Agent: TestAgent/1.0");
        lines.erase(lines.begin());
        const auto& expected = c.expected;
        EXPECT_EQ(lines, expected) << c.request_line;
    }
}

TEST(HttpClient, StatusErrorKeepsTheReplyAndItsTexts) {
    // The body holds a byte that is not valid UTF-8, to show how http_status_error renders it.
    HttpTestServer server(always(404, "no such \xff page", "Set-Cookie: a=1\r\n"));
    auto reply = test_agent()->send({HttpMethod::Get, server.url("/missing"), {}, std::nullopt, false});
    ASSERT_FALSE(reply.has_value());
    const HttpError& error = reply.error();
    EXPECT_EQ(error.kind, HttpError::Kind::Status);
    EXPECT_EQ(error.reply.status, 404);
    // display() names only the URL and status. http_status_error adds the body, with the invalid
    // byte replaced by U+FFFD.
    EXPECT_EQ(error.display(), server.url("/missing") + ": status code 404");
    EXPECT_EQ(error.reply.set_cookies, std::vector<std::string>{"a=1"});
    EXPECT_EQ(http_status_error(error).display(),
              "HTTP error: HTTP 404 from " + server.url("/missing") + ": no such \xEF\xBF\xBD page");
}

TEST(HttpClient, CollectsEverySetCookieOfTheReply) {
    // Matching ignores the case of the name and the space after the colon. Values keep their order
    // and attributes, and X-Other is not collected.
    HttpTestServer server(always(200, "", "Set-Cookie: sid=abc; Path=/\r\nset-cookie: b=2\r\nSET-COOKIE:c=3\r\nX-Other: 1\r\n"));
    auto reply = test_agent()->send({HttpMethod::Get, server.url(), {}, std::nullopt, false});
    ASSERT_TRUE(reply.has_value());
    const std::vector<std::string> expected{"sid=abc; Path=/", "b=2", "c=3"};
    EXPECT_EQ(reply->set_cookies, expected);
}

TEST(HttpClient, ReplyBodyIsCappedAtTenMebibytes) {
    // max_reply_body is the cap. A body of exactly that size is read, and one byte more is not.
    const std::string exact(max_reply_body, 'x');
    const std::string chunk(max_reply_body + 1, 'y');
    {
        HttpTestServer server(always(200, exact));
        auto reply = test_agent()->send({HttpMethod::Get, server.url(), {}, std::nullopt, false});
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->text().value().size(), max_reply_body);
    }
    {
        // Chunked, so no length announces the size up front.
        HttpTestServer server([&](const SeenRequest&) {
            char size[32];
            // Chunked framing needs the chunk size in hex.
            std::snprintf(size, sizeof size, "%zx", chunk.size());
            return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + std::string(size) +
                   "\r\n" + chunk + "\r\n0\r\n\r\n";
        });
        auto reply = test_agent()->send({HttpMethod::Get, server.url(), {}, std::nullopt, false});
        ASSERT_TRUE(reply.has_value());
        // Past the cap the send still succeeds, but both the text and the JSON read fail.
        EXPECT_FALSE(reply->text().has_value());
        EXPECT_FALSE(reply_json(*reply).has_value());
    }
    {
        HttpTestServer server(always(500, chunk));
        auto reply = test_agent()->send({HttpMethod::Get, server.url(), {}, std::nullopt, false});
        ASSERT_FALSE(reply.has_value());
        // With a status error the oversized body leaves nothing after the colon.
        EXPECT_EQ(http_status_error(reply.error()).text(), "HTTP 500 from " + server.url() + ": ");
    }
}

TEST(HttpClient, GzipBodyIsDecoded) {
    // The explicit length of 50 keeps the embedded zero bytes, which would otherwise end the
    // literal early.
    const std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\x2f\x4a\x4d\x2d\xc9\xcc\x4b\x57\xb2\x52"
                         "\xca\x48\xcd\xc9\xc9\x57\x48\x2b\xca\xcf\x55\x48\xaf\xca\x2c\x50\xaa\x05\x00\x54\xa6\x6b\xd3"
                         "\x1e\x00\x00\x00",
                         50);
    HttpTestServer server(always(200, gz, "Content-Encoding: gzip\r\n"));
    auto reply = test_agent()->send(
        {HttpMethod::Get, server.url(), {{"Accept-Encoding", "gzip, deflate, br, zstd"}}, std::nullopt, false});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply_json(*reply).value()["greeting"], "hello from gzip");
    // The request's own Accept-Encoding is sent unchanged, second after User-Agent.
    EXPECT_EQ(own_headers(server.requests().at(0)).at(1), "Accept-Encoding: gzip, deflate, br, zstd");
}

TEST(HttpClient, JsonReadFailuresSayWhy) {
    HttpReply reply;
    reply.body = "<html>oops</html>";
    // Non-JSON text, trailing characters and nesting too deep all fail behind the same prefix.
    EXPECT_TRUE(reply_json(reply).error().starts_with("Failed to read JSON: ")) << reply_json(reply).error();
    reply.body = "{\"a\":1} x";
    EXPECT_TRUE(reply_json(reply).error().starts_with("Failed to read JSON: "));
    reply.body = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_TRUE(reply_json(reply).error().starts_with("Failed to read JSON: "));
    // Whitespace around the value is accepted.
    reply.body = " {\"a\":[1,2]} \n";
    EXPECT_EQ(reply_json(reply).value()["a"][1], 2);
    // A body_error that is already set is passed on behind the prefix, without any parsing.
    reply.body_error = "reply body larger than 10485760 bytes";
    EXPECT_EQ(reply_json(reply).error(), "Failed to read JSON: reply body larger than 10485760 bytes");
    reply.body_error = "no data received for 60 seconds";
    // A timed-out body returns its body_error bare, without the prefix.
    reply.body_timed_out = true;
    EXPECT_EQ(reply_json(reply).error(), "no data received for 60 seconds");
}

TEST(HttpClient, RedirectsKeepSessionHeadersOnlyWithinTheOrigin) {
    // Second server: another origin (other port).
    HttpTestServer other(always(200, "elsewhere"));
    // A same-origin 307 keeps the method, the body and the session headers. A 302 to the other
    // port drops Cookie and X-CSRF-Token but keeps Accept. A 307 carrying a body to another origin
    // is refused.
    HttpTestServer server([&](const SeenRequest& r) {
        if (r.request_line().starts_with("POST /same")) return http_response(307, "", "Location: /landing\r\n");
        if (r.request_line().starts_with("GET /away")) return http_response(302, "", "Location: " + other.url("/there") + "\r\n");
        if (r.request_line().starts_with("POST /away")) return http_response(307, "", "Location: " + other.url("/there") + "\r\n");
        return http_response(200, "landed", "Set-Cookie: final=1\r\n");
    });
    const HeaderList session{{"X-CSRF-Token", "tok"}, {"Cookie", "sid=secret"}, {"Accept", "*/*"}};
    auto agent = test_agent();

    auto same = agent->send({HttpMethod::Post, server.url("/same"), session, "body", true});
    ASSERT_TRUE(same.has_value());
    // url is the final address and first_url the one requested. set_cookies come from the final
    // reply only.
    EXPECT_EQ(same->url, server.url("/landing"));
    EXPECT_EQ(same->first_url, server.url("/same"));
    EXPECT_EQ(same->set_cookies, std::vector<std::string>{"final=1"});
    const auto landing = server.requests().back();
    EXPECT_TRUE(landing.request_line().starts_with("POST /landing"));
    EXPECT_NE(landing.head.find("Cookie: sid=secret"), std::string::npos);
    EXPECT_EQ(landing.body, "body");

    auto away = agent->send({HttpMethod::Get, server.url("/away"), session, std::nullopt, false});
    ASSERT_TRUE(away.has_value());
    EXPECT_EQ(away->text().value(), "elsewhere");
    const auto there = other.requests().at(0);
    EXPECT_EQ(there.head.find("sid=secret"), std::string::npos);
    EXPECT_EQ(there.head.find("tok"), std::string::npos);
    EXPECT_NE(there.head.find("Accept: */*"), std::string::npos);

    auto body_away = agent->send({HttpMethod::Post, server.url("/away"), session, "password", true});
    ASSERT_FALSE(body_away.has_value());
    EXPECT_EQ(body_away.error().kind, HttpError::Kind::Transport);
    // The refused POST never reaches the other server, which still holds only the earlier GET.
    EXPECT_EQ(other.requests().size(), 1u);
}

TEST(HttpClient, StatusErrorAfterRedirectNamesBothUrls) {
    HttpTestServer server([](const SeenRequest& r) {
        if (r.request_line().starts_with("GET /old")) return http_response(301, "", "Location: /new\r\n");
        return http_response(403, "denied");
    });
    auto reply = test_agent()->send({HttpMethod::Get, server.url("/old"), {}, std::nullopt, false});
    ASSERT_FALSE(reply.has_value());
    // After a redirect, display() names the failing URL and then the original one.
    EXPECT_EQ(reply.error().display(), server.url("/new") + ": status code 403 (redirected from " + server.url("/old") + ")");
}

TEST(HttpClient, MoreThanFiveRedirectsIsATransportFailure) {
    HttpTestServer server(always(302, "", "Location: /again\r\n"));
    auto reply = test_agent()->send({HttpMethod::Get, server.url("/start"), {}, std::nullopt, false});
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, HttpError::Kind::Transport);
    // The first request and five followed redirects make six requests. The sixth Location is not
    // followed, and the send fails.
    EXPECT_EQ(server.requests().size(), 6u);
}

TEST(HttpClient, HeaderValuesWithLineBreaksAreRefusedBeforeSending) {
    HttpTestServer server(always(200, ""));
    // Any CR or LF in a value fails the send as a transport error, and no request reaches the
    // server.
    for (const std::string bad : {"a\r\nX-Injected: 1", "a\nb", "a\rb"}) {
        auto reply = test_agent()->send({HttpMethod::Get, server.url(), {{"X-Value", bad}}, std::nullopt, false});
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, HttpError::Kind::Transport);
    }
    // The check runs before the agent connects, so the server saw nothing across all three
    // attempts.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, ProxyEnvironmentIsIgnored) {
    HttpTestServer server(always(200, "direct"));
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
    // Both proxy variables point at a port nothing listens on, so the reply arrives only if the
    // agent connects directly.
    auto reply = test_agent()->send({HttpMethod::Get, server.url(), {}, std::nullopt, false});
    ::unsetenv("http_proxy");
    ::unsetenv("ALL_PROXY");
    ASSERT_TRUE(reply.has_value()) << reply.error().display();
    EXPECT_EQ(reply->text().value(), "direct");
}

TEST(HttpClient, RefusedConnectionIsATransportFailure) {
    int port;
    {
        HttpTestServer server(always(200, ""));
        // The server is destroyed at the end of this scope, so its port is closed when the request
        // goes out.
        port = server.port();
    }
    auto reply = test_agent()->send(
        {HttpMethod::Get, "http://127.0.0.1:" + std::to_string(port) + "/", {}, std::nullopt, false});
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, HttpError::Kind::Transport);
    const std::string text = http_status_error(reply.error()).text();
    // A transport failure has no status, so its text lacks the "HTTP " prefix of a status error
    // but is never empty.
    EXPECT_EQ(text.find("HTTP "), std::string::npos);
    EXPECT_FALSE(text.empty());
}

namespace {

// The outcome of one request sent by a forked child whose descriptor limit
// leaves `spare` descriptors free: "status N", the transport failure's text,
// or "threw: ..." when an exception left the agent.
std::string send_with_spare_descriptors(const std::string& url, int spare) {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string outcome;
        try {
            // The agent is built before the limit is lowered, so only the send itself runs short
            // of descriptors.
            const auto agent = test_agent();
            // dup returns the lowest free descriptor, and closing it frees that number again. The
            // limit lowest_free + spare then allows exactly spare more descriptors. For example,
            // with 0 to 7 in use, dup gives 8, and spare 2 permits 8 and 9.
            const int lowest_free = ::dup(0);
            ::close(lowest_free);
            const rlimit limit{static_cast<rlim_t>(lowest_free + spare), static_cast<rlim_t>(lowest_free + spare)};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                outcome = "no limit";
            } else {
                auto reply = agent->send({HttpMethod::Get, url, {}, std::nullopt, false});
                if (reply) {
                    outcome = "status " + std::to_string(reply->status);
                } else if (reply.error().kind != HttpError::Kind::Transport) {
                    outcome = "status error";
                } else {
                    outcome = reply.error().transport_text;
                }
            }
        } catch (const std::exception& failure) {
            outcome = std::string("threw: ") + failure.what();
        } catch (...) {
            outcome = "threw";
        }
        // _exit skips the exit handlers and destructors copied from the parent. The exit code
        // tells the parent whether the whole outcome was written.
        const ssize_t written = ::write(out[1], outcome.data(), outcome.size());
        ::_exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 1);
    }
    ::close(out[1]);
    std::string outcome;
    char buffer[4096];
    // Reads until the child's end of the pipe closes, which happens when it exits.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // An abnormal exit or a short write is reported together with whatever text did arrive.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + outcome;
    return outcome;
}

}  // namespace

// With too few descriptors Asio throws while it sets up its reactor or its
// socket; each such failure ends the request like any other transport failure.
TEST(HttpClient, RunningOutOfDescriptorsIsATransportFailure) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers read memory through a pipe of their own: with no descriptor
    // left they report every object they check as broken.
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    HttpTestServer server(always(200, "ok"));
    int closed_port;
    {
        HttpTestServer gone(always(200, ""));
        closed_port = gone.port();
    }
    struct Case {
        std::string url;
        std::string through;  // how the outcome starts once enough descriptors are free
    };
    // The TLS case targets a closed port, so once enough descriptors are free it ends in
    // "Connection refused".
    const Case cases[] = {
        {server.url("/"), "status 200"},
        // TLS: the stream and its SSL object are made before the connect.
        {"https://127.0.0.1:" + std::to_string(closed_port) + "/",
         "https://127.0.0.1:" + std::to_string(closed_port) + "/: cannot connect to 127.0.0.1 port " +
             std::to_string(closed_port) + ": Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string none = send_with_spare_descriptors(c.url, 0);
        // With no spare descriptor Asio cannot create its reactor's interrupter. The outcome is
        // the URL followed by that error.
        EXPECT_TRUE(none.starts_with(c.url + ": eventfd_select_interrupter: Too many open files")) << none;
        // A transport error's text is shown after "HTTP error: " with nothing added.
        EXPECT_EQ(http_status_error(HttpError{HttpError::Kind::Transport, none, {}}).display(), "HTTP error: " + none);
        // One more descriptor at a time, until the request gets as far as it can.
        bool through = false;
        // Up to 16 tries, one more descriptor each time. Every outcome must be an ordinary
        // transport failure or a reply, never an exception, a failed child or a setup failure.
        for (int spare = 1; spare <= 16 && !through; ++spare) {
            const std::string outcome = send_with_spare_descriptors(c.url, spare);
            EXPECT_FALSE(outcome.starts_with("threw") || outcome.starts_with("child failed") ||
                         outcome.starts_with("no "))
                << spare << " spare: " << outcome;
            // A socket that could not be opened says so, not that it was cancelled.
            EXPECT_EQ(outcome.find("canceled"), std::string::npos) << spare << " spare: " << outcome;
            // The loop stops at the first outcome that matches the case's final result.
            through = outcome.starts_with(c.through);
        }
        EXPECT_TRUE(through);
    }
}

TEST(HttpClient, SilentServerEndsWithATimeOut) {
    // The handler returns no bytes, so the agent waits for data until the stall bound ends the
    // read.
    HttpTestServer server([](const SeenRequest&) { return std::string(); });
    const std::chrono::milliseconds stall(1000);
    const auto start = std::chrono::steady_clock::now();
    auto reply = test_agent(stall)->send({HttpMethod::Get, server.url(), {}, std::nullopt, false});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, HttpError::Kind::Transport);
    // The failure must come within the one-second stall plus scheduling_slack, not the default
    // two-minute exchange limit.
    EXPECT_LT(elapsed, stall + scheduling_slack);
}

TEST(HttpClient, ReplyThatTricklesInEndsAtTheExchangeLimit) {
    // One byte every 50 ms never stalls the reply, in its head or in its body.
    const std::chrono::milliseconds limit(1000);
    // The first answer drips an endless header, and the second a full reply with a 400-byte body.
    // At one byte per 50 ms, the body alone would take 20 s. The 900 ms stall bound never fires,
    // so only the 1000 ms exchange limit can end the send.
    for (const std::string& answer : {"HTTP/1.1 200 OK\r\nX-Pad: " + std::string(400, 'y'),
                                     http_response(200, std::string(400, 'x'))}) {
        HttpTestServer::Options options;
        options.drip = std::chrono::milliseconds(50);
        HttpTestServer server([&](const SeenRequest&) { return answer; }, options);
        const auto start = std::chrono::steady_clock::now();
        auto reply = test_agent(std::chrono::milliseconds(900), limit)
                         ->send({HttpMethod::Get, server.url(), {}, std::nullopt, false});
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, HttpError::Kind::Transport);
        // The 1000 ms limit is shown in whole seconds.
        EXPECT_EQ(reply.error().display(), server.url() + ": reply not complete within 1 seconds");
        EXPECT_GE(elapsed, limit);
        // The elapsed time must fall between the limit and the limit plus scheduling_slack.
        EXPECT_LT(elapsed, limit + scheduling_slack);
    }
}

TEST(HttpClient, QueryComponentEncoding) {
    // Unreserved characters A-Z, a-z, 0-9 and "-_.~" stay as they are.
    EXPECT_EQ(encode_query_component("A-z_0.9~"), "A-z_0.9~");
    // Every other byte becomes %XX in uppercase hex, including each byte of a multi-byte UTF-8
    // character.
    EXPECT_EQ(encode_query_component("a&b c/\xc3\xa9"), "a%26b%20c%2F%C3%A9");
    EXPECT_EQ(encode_query_component(""), "");
}

namespace {

// window_bits chooses the framing zlib writes: 16 + MAX_WBITS gives a gzip member, MAX_WBITS a
// zlib stream, and -MAX_WBITS raw deflate. The buffer is sized by deflateBound, so a single
// Z_FINISH call writes the whole output. total_out then trims the buffer to the bytes written.
std::string gzip(std::string_view data, int window_bits = 16 + MAX_WBITS) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The brotli and zstd encoders, opened the way the client opens its decoders.
struct Encoders {
    int (*brotli_compress)(int quality, int lgwin, int mode, std::size_t size, const std::uint8_t* in,
                           std::size_t* out_size, std::uint8_t* out) = nullptr;
    std::size_t (*brotli_bound)(std::size_t) = nullptr;
    std::size_t (*zstd_compress)(void* out, std::size_t capacity, const void* in, std::size_t size, int level) = nullptr;
    std::size_t (*zstd_bound)(std::size_t) = nullptr;
    std::string missing;

    // Loads both encoder libraries once for the whole run. missing records the first failure, so a
    // test can assert that it is empty before calling through the function pointers, which
    // otherwise stay null.
    static const Encoders& get() {
        static const Encoders encoders = [] {
            Encoders e;
            const auto brotli = platform::open_library("libbrotlienc.so.1");
            const auto zstd = platform::open_library("libzstd.so.1");
            if (!brotli || !zstd) {
                // When both libraries fail to open, brotli's error is kept.
                e.missing = brotli ? zstd.error() : brotli.error();
            } else if (!platform::bind_symbol(*brotli, "BrotliEncoderCompress", e.brotli_compress) ||
                       !platform::bind_symbol(*brotli, "BrotliEncoderMaxCompressedSize", e.brotli_bound) ||
                       !platform::bind_symbol(*zstd, "ZSTD_compress", e.zstd_compress) ||
                       !platform::bind_symbol(*zstd, "ZSTD_compressBound", e.zstd_bound)) {
                e.missing = "an encoder function";
            }
            return e;
        }();
        return encoders;
    }
};

// Quality 5, a 22-bit window and the generic mode. size goes in as the buffer's capacity and comes
// back as the number of bytes written.
std::string brotli(std::string_view data) {
    const auto& e = Encoders::get();
    std::string out(e.brotli_bound(data.size()), '\0');
    std::size_t size = out.size();
    e.brotli_compress(5, 22, 0, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                      reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

std::string zstd(std::string_view data, int level = 3) {
    const auto& e = Encoders::get();
    std::string out(e.zstd_bound(data.size()), '\0');
    // ZSTD_compress returns the compressed size, which trims the buffer sized by
    // ZSTD_compressBound.
    out.resize(e.zstd_compress(out.data(), out.size(), data.data(), data.size(), level));
    return out;
}

// Searches this process's memory map for the name, showing whether a library with that name is
// loaded.
bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find(library) != std::string::npos;
}

// Builds a complete chunked reply: each chunk's size in hex, then the chunk itself, then the zero
// chunk and an empty trailer section. Extra headers go between the fixed ones and the blank line.
std::string chunked(const std::vector<std::string>& chunks, const std::string& headers = "") {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n" + headers + "\r\n";
    for (const auto& chunk : chunks) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx", chunk.size());
        out += std::string(size) + "\r\n" + chunk + "\r\n";
    }
    return out + "0\r\n\r\n";
}

}  // namespace

TEST(HttpClient, BrotliAndZstdDecodersAreOpenedOnlyForSuchAReply) {
    // Ahead of every test that sends such a reply, in file order too.
    EXPECT_FALSE(mapped("libbrotlidec")) << "loaded before a brotli reply";
    EXPECT_FALSE(mapped("libzstd")) << "loaded before a zstd reply";
    // Library names that cannot exist make decode_body fail for br and zstd with an error naming
    // the library. It fails without the real decoders being loaded.
    const http_detail::DecoderLibraries absent{"libtolvane-no-such-brotli.so.1", "libtolvane-no-such-zstd.so.1"};
    for (const auto& [coding, text] :
         {std::pair{"br", "brotli decoder unavailable: libtolvane-no-such-brotli.so.1"},
          std::pair{"zstd", "zstd decoder unavailable: libtolvane-no-such-zstd.so.1"}}) {
        const auto decoded = http_detail::decode_body("x", {{"Content-Encoding", coding}}, absent);
        ASSERT_FALSE(decoded.has_value()) << coding;
        EXPECT_TRUE(decoded.error().starts_with(text)) << decoded.error();
    }
    // A body with no Content-Encoding needs no library and passes through unchanged.
    EXPECT_EQ(http_detail::decode_body("plain", {}, absent).value(), "plain");
}

TEST(HttpClient, BrokenAndHostileRepliesEndInBoundedErrors) {
    // The encoders must have loaded, or the calls below would go through null function pointers.
    ASSERT_EQ(Encoders::get().missing, "");
    const std::string json = "{\"greeting\":\"hello\"}";
    const std::string packed = gzip(json);
    const std::string br = brotli(json);
    const std::string zst = zstd(json);
    // Eleven MiB of zeros pack into a few kilobytes.
    const std::string zeros(11 * 1024 * 1024, '\0');
    // 11 MiB of zeros exceed the 10 MiB cap once decoded yet compress below 64 KiB, so only
    // decoding can hit the cap, not the transfer.
    const std::string bomb = gzip(zeros);
    const std::string br_bomb = brotli(zeros);
    const std::string zstd_bomb = zstd(zeros);
    for (const auto* packed_bomb : {&bomb, &br_bomb, &zstd_bomb}) ASSERT_LT(packed_bomb->size(), 64u * 1024);
    const auto encoded = [](const std::string& body, const std::string& coding) {
        return http_response(200, body, "Content-Encoding: " + coding + "\r\n");
    };
    struct Case {
        std::string name;
        std::string answer;  // raw bytes; the server then closes
        std::string transport_error;  // after "{url}: "; empty when a reply is expected
        std::string body;             // the body text, when readable
        std::string body_error;       // the start of the read error, when not
    };
    // A non-empty transport_error means the send fails. Otherwise the reply arrives, and its text
    // either equals body or fails with a message starting with body_error, so decoding faults
    // surface at text(), not at the send. chunk_past_cap announces 0xA00001 bytes, one past
    // 0xA00000 = 10,485,760, and fails on the size alone, before the short data runs out. Several
    // gzip members or zstd frames are joined, and zero padding after a gzip member is ignored. A
    // status code must have three digits, though the reason phrase may be missing.
    const std::vector<Case> cases{
        {"chunked", chunked({"hel", "lo ", "world"}), "", "hello world", ""},
        {"chunked_gzip", chunked({packed.substr(0, 7), packed.substr(7)}, "Content-Encoding: gzip\r\n"), "", json, ""},
        {"deflate", http_response(200, gzip(json, MAX_WBITS), "Content-Encoding: deflate\r\n"), "", json, ""},
        {"raw_deflate", http_response(200, gzip(json, -MAX_WBITS), "Content-Encoding: deflate\r\n"), "", json, ""},
        {"gzip_bomb", http_response(200, bomb, "Content-Encoding: gzip\r\n"), "", "",
         "reply body larger than 10485760 bytes"},
        {"gzip_garbage", http_response(200, "not gzip at all", "Content-Encoding: gzip\r\n"), "", "",
         "compressed reply body does not inflate: "},
        {"gzip_truncated", http_response(200, packed.substr(0, packed.size() / 2), "Content-Encoding: gzip\r\n"), "",
         "", "compressed reply body is truncated"},
        {"br", encoded(br, "br"), "", json, ""},
        {"br_bomb", encoded(br_bomb, "br"), "", "", "reply body larger than 10485760 bytes"},
        {"br_garbage", encoded("\xff\xff\xff\xff not brotli", "br"), "", "", "compressed reply body does not decode: "},
        {"br_truncated", encoded(br.substr(0, br.size() / 2), "br"), "", "", "compressed reply body is truncated"},
        {"zstd", encoded(zst, "zstd"), "", json, ""},
        {"zstd_two_frames", encoded(zstd("ab") + zstd("cd"), "zstd"), "", "abcd", ""},
        {"zstd_bomb", encoded(zstd_bomb, "zstd"), "", "", "reply body larger than 10485760 bytes"},
        // A window past 8 MiB would have the decoder allocate it.
        {"zstd_huge_window", encoded(zstd(zeros, 22), "zstd"), "", "",
         "compressed reply body does not decode: Frame requires too much memory for decoding"},
        {"zstd_garbage", encoded("not zstd at all", "zstd"), "", "", "compressed reply body does not decode: "},
        {"zstd_truncated", encoded(zst.substr(0, zst.size() / 2), "zstd"), "", "", "compressed reply body is truncated"},
        {"zstd_then_gzip", encoded(gzip(zst), "zstd, gzip"), "", json, ""},
        // A coding the client does not know leaves the body as it came.
        {"unknown_encoding", encoded("xyz", "compress"), "", "xyz", ""},
        {"unknown_under_gzip", encoded(gzip("xyz"), "compress, gzip"), "", "xyz", ""},
        {"gzip_two_members", encoded(gzip("hello ") + gzip("world"), "gzip"), "", "hello world", ""},
        {"gzip_member_then_padding", encoded(gzip("hello") + std::string(4, '\0'), "gzip"), "", "hello", ""},
        {"gzip_empty_body", encoded("", "gzip"), "", "", ""},
        {"br_empty_body", encoded("", "br"), "", "", ""},
        {"status_line_without_reason", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", "", "ok", ""},
        {"interim_without_reason", "HTTP/1.1 100\r\n\r\nHTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", "", "ok", ""},
        {"status_code_short", "HTTP/1.1 20\r\nContent-Length: 2\r\n\r\nok", "malformed reply: ", "", ""},
        {"chunked_twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "malformed reply: ", "", ""},
        {"chunked_in_two_fields",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "malformed reply: ", "", ""},
        {"chunk_size_not_hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", "", "",
         "malformed reply body: "},
        {"chunk_size_huge", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\nabc\r\n", "", "",
         "malformed reply body: "},
        {"chunk_past_cap", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA00001\r\nabc\r\n", "", "",
         "reply body larger than 10485760 bytes"},
        {"chunk_cut_off", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", "", "",
         "reply body ended before it was complete"},
        {"length_cut_off", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", "", "",
         "reply body ended before it was complete"},
        {"length_past_cap", "HTTP/1.1 200 OK\r\nContent-Length: 10485761\r\n\r\nabc", "", "",
         "reply body larger than 10485760 bytes"},
        {"body_until_close", "HTTP/1.0 200 OK\r\n\r\nto the end", "", "to the end", ""},
        {"interim_then_final", "HTTP/1.1 100 Continue\r\n\r\n" + http_response(200, "final"), "", "final", ""},
        {"nothing", "", "Empty reply from server", "", ""},
        {"garbage_status_line", "HELLO there\r\n\r\n", "malformed reply: ", "", ""},
        {"bad_status_code", "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n", "malformed reply: ", "", ""},
        {"headers_cut_off", "HTTP/1.1 200 OK\r\nContent-Le", "connection closed before the reply headers were complete",
         "", ""},
        {"headers_too_large", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(300 * 1024, 'a') + "\r\n\r\n",
         "reply headers larger than 262144 bytes", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty answer is sent as hang_up, closing without any reply, which yields "Empty reply
        // from server".
        HttpTestServer server([&](const SeenRequest&) { return c.answer.empty() ? HttpTestServer::hang_up : c.answer; });
        const auto start = std::chrono::steady_clock::now();
        auto reply = test_agent()->send({HttpMethod::Get, server.url("/x"), {}, std::nullopt, false});
        // Each case must end well inside the stall bound, so the bytes themselves decide the
        // outcome, not a time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, test_stall);
        if (!c.transport_error.empty()) {
            ASSERT_FALSE(reply.has_value());
            EXPECT_EQ(reply.error().kind, HttpError::Kind::Transport);
            EXPECT_TRUE(reply.error().display().starts_with(server.url("/x") + ": " + c.transport_error))
                << reply.error().display();
            continue;
        }
        ASSERT_TRUE(reply.has_value()) << reply.error().display();
        const auto text = reply->text();
        if (c.body_error.empty()) {
            ASSERT_TRUE(text.has_value()) << text.error();
            EXPECT_EQ(*text, c.body);
        } else {
            ASSERT_FALSE(text.has_value());
            EXPECT_TRUE(text.error().starts_with(c.body_error)) << text.error();
            // Read as JSON, the same failure is the JSON reader's.
            EXPECT_EQ(reply_json(*reply).error(), "Failed to read JSON: " + text.error());
        }
    }
}

TEST(HttpClient, KeptAliveConnectionClosedWhileIdleIsReplacedBeforeSending) {
    // No "Connection: close": the agent keeps the connection, which the server then closes.
    HttpTestServer server([](const SeenRequest&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); });
    const auto agent = test_agent();
    // The 50 ms pause lets the server's close arrive before the next POST. Each POST must still
    // reach the server exactly once, three in all.
    for (int i = 0; i < 3; ++i) {
        auto reply = agent->send({HttpMethod::Post, server.url("/order"), {}, "x", false});
        ASSERT_TRUE(reply.has_value()) << reply.error().display();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(HttpClient, EverythingOutsideTheBodySharesTheHeadCap) {
    const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 4 MiB without a line end, far past the 256 KiB head cap.
    const std::string past_cap(4 * 1024 * 1024, '1');
    std::string trailers = chunked_head + "3\r\nabc\r\n0\r\n";
    while (trailers.size() < past_cap.size()) trailers += "X-Trailer: 1\r\n";
    // Each chunk line is short; together they pass the cap.
    std::string many_lines = chunked_head;
    // Each chunk line is about 4 KB, but 80 of them add up to about 320 KB, past the 262,144-byte
    // cap.
    for (int i = 0; i < 80; ++i) many_lines += "1;ext=" + std::string(4000, 'e') + "\r\nx\r\n";
    std::string interim;
    while (interim.size() < 512 * 1024) interim += "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string after_head = "reply headers, chunk lines and trailers larger than 262144 bytes";
    struct Case {
        std::string name;
        std::string answer;
        std::string transport_error;  // empty: the body below is read
        std::string body;
    };
    std::string fine = chunked_head;
    std::string fine_body;
    // 512 chunks of 4096 bytes (hex 1000) make a 2 MiB body. Their size lines and separators total
    // about 6 KiB, well under the cap, so the reply is read.
    for (int i = 0; i < 512; ++i) {
        const std::string piece(4096, static_cast<char>('a' + i % 26));
        fine += "1000;a=b\r\n" + piece + "\r\n";
        fine_body += piece;
    }
    fine += "0\r\nX-Trailer: 1\r\n\r\n";
    const std::vector<Case> cases{
        {"endless_chunk_size", chunked_head + past_cap, after_head, ""},
        {"endless_chunk_extension", chunked_head + "5;x=" + past_cap, after_head, ""},
        {"endless_trailers", trailers, after_head, ""},
        {"many_chunk_lines", many_lines, after_head, ""},
        {"endless_interim_replies", interim, "reply headers larger than 262144 bytes", ""},
        {"many_chunks_with_extensions", fine, "", fine_body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The connection stays open after the answer: only the cap can end the read early.
        HttpTestServer::Options keep_open;
        keep_open.keep_open = true;
        HttpTestServer server([&](const SeenRequest&) { return c.answer; }, keep_open);
        const auto start = std::chrono::steady_clock::now();
        auto reply = test_agent()->send({HttpMethod::Get, server.url("/x"), {}, std::nullopt, false});
        EXPECT_LT(std::chrono::steady_clock::now() - start, test_stall);
        // With the connection held open, a completed read shows the agent stopped at the zero
        // chunk and its trailer.
        if (c.transport_error.empty()) {
            ASSERT_TRUE(reply.has_value()) << reply.error().display();
            EXPECT_EQ(reply->text().value_or("unreadable"), c.body);
            continue;
        }
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, HttpError::Kind::Transport);
        EXPECT_EQ(reply.error().display(), server.url("/x") + ": " + c.transport_error);
    }
}

TEST(HttpClient, TrailerFieldsAreNotHeaders) {
    HttpTestServer server([](const SeenRequest&) {
        return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nSet-Cookie: head=1\r\nConnection: close\r\n\r\n"
               "5\r\nhello\r\n0\r\nSet-Cookie: trailer=1\r\nContent-Encoding: gzip\r\n\r\n";
    });
    auto reply = test_agent()->send({HttpMethod::Get, server.url(), {}, std::nullopt, false});
    ASSERT_TRUE(reply.has_value()) << reply.error().display();
    // The Set-Cookie in the trailer is not collected.
    EXPECT_EQ(reply->set_cookies, std::vector<std::string>{"head=1"});
    // The trailer's Content-Encoding: gzip does not make the agent inflate the plain body.
    EXPECT_EQ(reply->text().value_or("unreadable"), "hello");
}

TEST(HttpClient, FieldsTooLargeToHoldFailTheRequest) {
    // Beast keeps a field's name and value within 65,533 bytes each.
    const auto with_header = [](std::size_t size) {
        return "HTTP/1.1 200 OK\r\nX-Big: " + std::string(size, 'v') + "\r\nContent-Length: 2\r\n\r\nok";
    };
    const auto with_trailer = [](std::size_t size) {
        return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-Big: " + std::string(size, 'v') +
               "\r\n\r\n";
    };
    struct Case {
        std::string name;
        std::string answer;
        std::string transport_error;  // empty: the reply is read
    };
    // 65,533 bytes are accepted in a header or trailer value. One byte more in a value or a name
    // fails the send, and a trailer fails with its own text.
    const std::vector<Case> cases{
        {"header_at_limit", with_header(65533), ""},
        {"header_past_limit", with_header(65534), "reply header field larger than 65533 bytes"},
        {"header_name_past_limit", "HTTP/1.1 200 OK\r\n" + std::string(65534, 'n') + ": v\r\nContent-Length: 2\r\n\r\nok",
         "reply header field larger than 65533 bytes"},
        {"trailer_at_limit", with_trailer(65533), ""},
        {"trailer_past_limit", with_trailer(100000), "reply trailer field larger than 65533 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server([&](const SeenRequest&) { return c.answer; });
        auto reply = test_agent()->send({HttpMethod::Get, server.url("/x"), {}, std::nullopt, false});
        if (c.transport_error.empty()) {
            ASSERT_TRUE(reply.has_value()) << reply.error().display();
            EXPECT_EQ(reply->text().value_or("unreadable"), "ok");
            continue;
        }
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, HttpError::Kind::Transport);
        EXPECT_EQ(http_status_error(reply.error()).display(), "HTTP error: " + server.url("/x") + ": " + c.transport_error);
    }
}
