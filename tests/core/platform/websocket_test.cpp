/*
 * Tests the WebSocket client from outside: error texts and their conversion to broker errors,
 * checks on the request before any connection is made, the handshake, reads with time-outs, close,
 * the message size limit, redirects, connect failures, TLS and bounded handshake answers. Most
 * tests start a WsScriptServer that plays a JSON script of steps, connect to it with
 * connect_websocket and the headers from handshake_headers, then compare the client's results with
 * the events the server recorded, such as "request" and "recv". Timing checks allow
 * scheduling_slack on top of each expected bound.
 */
#include "platform/websocket.hpp"

#include "core/platform/http_test_server.hpp"
#include "dxtrade/transport_errors.hpp"
#include "fakes/ws_script_server.hpp"
#include "platform/os_error.hpp"
#include "support/loopback.hpp"
#include "support/timing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

using namespace tolvane;
using namespace tolvane::platform;
using tolvane::dxtrade::ws_error;
using tolvane::testing::HttpTestServer;
using tolvane::testing::scheduling_slack;
using tolvane::testing::unused_port;
using tolvane::testing::WsScriptServer;
using Json = nlohmann::json;
using std::chrono::milliseconds;

namespace {

// The order of these headers is fixed and other tests index into it: 1 is Cookie, 2 is Origin and
// 6 is Sec-WebSocket-Key. The key's value is never compared; the handshake test only checks that
// the key actually sent is 24 characters long and ends in "==". Host and Origin both carry the
// server's port.
HeaderList handshake_headers(const WsScriptServer& server) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    return {{"Host", "127.0.0.1:" + std::to_string(server.port())},
            {"Cookie", "JSESSIONID=abc; dx=1"},
            {"Origin", origin},
            {"Connection", "Upgrade"},
            {"Upgrade", "websocket"},
            {"Sec-WebSocket-Version", "13"},
            {"Sec-WebSocket-Key", ""}};
}

// A failed connect is reported as a non-fatal failure together with the error text, and nullptr
// comes back, so the caller's ASSERT_TRUE(socket) ends the test without dereferencing anything.
std::unique_ptr<WebSocket> connect_or_fail(const WsScriptServer& server, milliseconds read_timeout = milliseconds(2000)) {
    auto socket = connect_websocket(server.url(), handshake_headers(server), read_timeout);
    if (!socket) {
        ADD_FAILURE() << socket.error().text;
        return nullptr;
    }
    return std::move(*socket);
}

// Returns the first recorded "request" event, or a null Json when there is none; callers check
// is_null() before using it.
Json request_of(const std::vector<Json>& events) {
    for (const auto& event : events)
        if (event["event"] == "request") return event;
    return {};
}

}  // namespace

// Kinds that take a detail render as a fixed prefix followed by that detail, and kinds without one
// render as a fixed sentence. ws_error wraps each of them as a BrokerError of kind WebSocket whose
// display adds "WebSocket error: " in front.
TEST(WsErrorTexts, KindsStatusPhrasesAndConversion) {
    struct Case {
        WsError::Kind kind;
        std::string detail;
        std::string text;
    };
    const Case cases[] = {
        {WsError::Kind::ConnectionClosed, "", "Connection closed normally"},
        {WsError::Kind::AlreadyClosed, "", "Trying to work with closed connection"},
        {WsError::Kind::Io, "Connection refused (os error 111)", "IO error: Connection refused (os error 111)"},
        {WsError::Kind::Tls, "certificate verify failed", "TLS error: certificate verify failed"},
        {WsError::Kind::Capacity, "Message too long", "Space limit exceeded: Message too long"},
        {WsError::Kind::Protocol, "bad opcode", "WebSocket protocol error: bad opcode"},
        {WsError::Kind::WriteBufferFull, "", "Write buffer is full"},
        {WsError::Kind::Utf8, "", "UTF-8 encoding error"},
        {WsError::Kind::AttackAttempt, "", "Attack attempt detected"},
        {WsError::Kind::Url, "URL scheme not supported", "URL error: URL scheme not supported"},
        {WsError::Kind::Http, http_status_text(403), "HTTP error: 403 Forbidden"},
        {WsError::Kind::Http, http_status_text(599), "HTTP error: 599 <unknown status code>"},
        {WsError::Kind::HttpFormat, "invalid URI character", "HTTP format error: invalid URI character"},
    };
    // Each case is checked three times: the text, the wrapped display and the wrapped kind.
    for (const auto& c : cases) {
        const auto error = make_ws_error(c.kind, c.detail);
        EXPECT_EQ(error.text, c.text);
        EXPECT_EQ(ws_error(error).display(), "WebSocket error: " + c.text);
        EXPECT_EQ(ws_error(error).kind(), BrokerError::Kind::WebSocket);
    }
    // Known codes come back as the number followed by their phrase; an unknown code such as 599
    // gets "<unknown status code>" instead.
    EXPECT_EQ(http_status_text(302), "302 Found");
    EXPECT_EQ(http_status_text(101), "101 Switching Protocols");
}

// Tabs are allowed in header values, while LF, CR and NUL are refused. Header names with a blank
// in them, and empty names, are refused as well. So are URLs containing a blank and URLs without a
// scheme.
TEST(WsRequestCheck, RefusesControlCharactersAndNonUris) {
    struct Case {
        const char* name;
        std::string url;
        HeaderList headers;
        bool ok;
    };
    const std::string url = "ws://127.0.0.1:1/client?a=b%2F&c=d+e";
    const Case cases[] = {
        {"plain request", url, {{"Cookie", "a=b; c=\"d\""}, {"Origin", "http://x"}}, true},
        {"empty value", url, {{"Cookie", ""}}, true},
        {"tab in value", url, {{"Cookie", "a=\tb"}}, true},
        {"LF in value", url, {{"Cookie", "a=b\nX-Injected: 1"}}, false},
        {"CR in value", url, {{"Cookie", "a=b\rX-Injected: 1"}}, false},
        {"NUL in value", url, {{"Cookie", std::string("a\0b", 3)}}, false},
        {"blank in name", url, {{"Bad Name", "v"}}, false},
        {"empty name", url, {{"", "v"}}, false},
        {"blank in URL", "ws://host name/x", {}, false},
        {"no scheme", "127.0.0.1:8080/client/connector", {}, false},
        {"scheme only looks like a host", "localhost:8080/client/connector", {}, true},
    };
    for (const auto& c : cases) {
        const auto checked = check_ws_request(c.url, c.headers);
        EXPECT_EQ(checked.has_value(), c.ok) << c.name;
    }
    // The refusal names the offending header but must leave its value out.
    const auto refused = check_ws_request(url, {{"Cookie", "secret=s3cr3t\r\n"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().find("s3cr3t"), std::string::npos) << "the value must not be shown";
    EXPECT_NE(refused.error().find("Cookie"), std::string::npos);
}

// Index 1 is the Cookie header, so the CR LF is injected into its value.
TEST(WebSocketClient, RefusesInjectedHeaderBeforeConnecting) {
    WsScriptServer server(Json::array());
    auto headers = handshake_headers(server);
    headers[1].second = "a=b\r\nX-Injected: 1";
    const auto socket = connect_websocket(server.url(), headers, milliseconds(500));
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error().kind, WsError::Kind::HttpFormat);
    EXPECT_TRUE(socket.error().text.starts_with("HTTP format error: "));
    // The pause gives a connection time to show up in the server's events if one had been made, so
    // that the emptiness check on the next line means something.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_TRUE(server.events().empty()) << "no request may reach the server";
}

// Port 99999 is outside the range of valid ports, and "x1" is not a number; both are reported as
// "invalid port".
TEST(WebSocketClient, UnusableUrlsAreUrlErrors) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://127.0.0.1:1/x", "URL error: URL scheme not supported"},
        {"localhost:8080/client/connector", "URL error: URL scheme not supported"},
        {"ws:///client", "URL error: No host name in the URL"},
        {"ws://127.0.0.1:99999/", "URL error: invalid port"},
        {"ws://127.0.0.1:x1/", "URL error: invalid port"},
    };
    for (const auto& [url, text] : cases) {
        const auto socket = connect_websocket(url, {}, milliseconds(100));
        ASSERT_FALSE(socket) << url;
        EXPECT_EQ(socket.error().kind, WsError::Kind::Url) << url;
        EXPECT_EQ(socket.error().text, text) << url;
    }
}

TEST(WebSocketClient, HandshakeCarriesExactlyTheGivenHeadersInOrder) {
    // With a script of one "receive" step, the server reads a single message from the client.
    WsScriptServer server(Json::array({Json{{"receive", 1}}}));
    const auto socket = connect_or_fail(server);
    ASSERT_TRUE(socket);
    ASSERT_TRUE(socket->send_text("hello"));
    // Waiting for the "recv" event means the earlier "request" event is already recorded by the
    // time request_of looks for it.
    const auto events = server.wait_for([](const Json& e) { return e["event"] == "recv"; });
    const auto request = request_of(events);
    ASSERT_FALSE(request.is_null());
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["path"], "/stream");

    const auto expected = handshake_headers(server);
    const auto& sent = request["headers"];
    ASSERT_EQ(sent.size(), expected.size()) << sent.dump();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sent[i][0], expected[i].first);
        // The key is the only header whose value the client replaces, so only its name is compared
        // here.
        if (expected[i].first != "Sec-WebSocket-Key") {
            EXPECT_EQ(sent[i][1], expected[i].second);
        }
    }
    // A fresh key: 16 random bytes in Base64 with padding.
    const std::string key = sent[6][1];
    EXPECT_EQ(key.size(), 24u);
    EXPECT_TRUE(key.ends_with("=="));

    bool received = false;
    for (const auto& e : events)
        if (e["event"] == "recv" && e["type"] == "text" && e["data"] == "hello") received = true;
    EXPECT_TRUE(received);
}

TEST(WebSocketClient, ReadTimeOutLeavesTheStreamUsable) {
    // The server stays silent for 0.4 s and then sends "late". It then waits another 0.3 s before
    // sending "later", and finally waits for a close.
    WsScriptServer server(Json::array({Json{{"sleep", 0.4}}, Json{{"text", "late"}}, Json{{"sleep", 0.3}},
                                       Json{{"text", "later"}}, Json{{"wait_close", true}}}));
    const milliseconds read_timeout(100);
    const auto socket = connect_or_fail(server, read_timeout);
    ASSERT_TRUE(socket);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(socket->read().kind, WsRead::Kind::Timeout);
    const auto waited = std::chrono::steady_clock::now() - started;
    // The 90 ms lower bound leaves 10 ms of tolerance below the 100 ms time-out.
    EXPECT_GE(waited, milliseconds(90));
    EXPECT_LT(waited, read_timeout + scheduling_slack);

    int timeouts = 1;
    WsRead read = socket->read();
    // At 100 ms per read, "late" should arrive after about four time-outs. The cap of 20 stops the
    // loop if it never comes.
    while (read.kind == WsRead::Kind::Timeout && timeouts < 20) {
        ++timeouts;
        read = socket->read();
    }
    EXPECT_EQ(read.kind, WsRead::Kind::Text);
    EXPECT_EQ(read.data, "late");

    // A write between reads does not lose the pending read either.
    ASSERT_TRUE(socket->send_text("between"));
    // Raising the time-out to 3 s lets a single read wait out the server's 0.3 s pause.
    socket->set_read_timeout(milliseconds(3000));
    read = socket->read();
    EXPECT_EQ(read.kind, WsRead::Kind::Text);
    EXPECT_EQ(read.data, "later");
}

TEST(WebSocketClient, PingsAreAnsweredNotReturnedAndKindsAreKept) {
    WsScriptServer server(Json::array({Json{{"ping", "p"}}, Json{{"text", "a"}}, Json{{"binary", "b"}},
                                       Json{{"close", 1000}}}));
    const auto socket = connect_or_fail(server);
    ASSERT_TRUE(socket);
    // The ping "p" is answered inside the client and never returned, so the first read already
    // gives the text "a".
    auto read = socket->read();
    EXPECT_EQ(read.kind, WsRead::Kind::Text);
    EXPECT_EQ(read.data, "a");
    read = socket->read();
    EXPECT_EQ(read.kind, WsRead::Kind::Binary);
    EXPECT_EQ(read.data, "b");
    read = socket->read();
    EXPECT_EQ(read.kind, WsRead::Kind::Close) << read.error.text;

    // Once the close has been read, every further read and send fails with AlreadyClosed.
    read = socket->read();
    EXPECT_EQ(read.kind, WsRead::Kind::Error);
    EXPECT_EQ(read.error.kind, WsError::Kind::AlreadyClosed);
    const auto sent = socket->send_text("x");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text, "Trying to work with closed connection");
    socket->send_close_without_status();  // harmless on a closed stream
}

TEST(WebSocketClient, CloseCarriesNoStatusCode) {
    WsScriptServer server(Json::array({Json{{"wait_close", true}}}));
    // With a 200 ms read time-out, the first read times out because the server sends nothing while
    // it waits for a close.
    const auto socket = connect_or_fail(server, milliseconds(200));
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->read().kind, WsRead::Kind::Timeout);  // a read stays pending across the close

    // Only the close frame's write is waited for, at most the 30 s I/O bound.
    const auto started = std::chrono::steady_clock::now();
    socket->send_close_without_status();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

    const auto events = server.wait_for([](const Json& e) { return e["event"] == "recv"; });
    bool closed = false;
    for (const auto& e : events) {
        if (e["event"] != "recv") continue;
        EXPECT_EQ(e["type"], "close");
        // In the server's events, code 0 marks a close frame that carries no status code.
        EXPECT_EQ(e["code"], 0) << "a close frame without a status code";
        closed = true;
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(socket->read().error.kind, WsError::Kind::AlreadyClosed);
}

// The server sleeps for 5 s and never answers the close, so send_close_without_status must return
// without waiting for a reply.
TEST(WebSocketClient, CloseDoesNotWaitForASilentPeer) {
    const std::chrono::seconds silence(5);
    WsScriptServer server(Json::array({Json{{"sleep", silence.count()}}}));
    const auto socket = connect_or_fail(server, milliseconds(200));
    ASSERT_TRUE(socket);
    const auto started = std::chrono::steady_clock::now();
    socket->send_close_without_status();
    EXPECT_LT(std::chrono::steady_clock::now() - started, silence);
    EXPECT_EQ(socket->read().error.kind, WsError::Kind::AlreadyClosed);
}

// The server sends "one" and then drops the connection. The next read must report an Error well
// before the 3 s time-out, not a Timeout.
TEST(WebSocketClient, DroppedConnectionIsAnErrorNotATimeOut) {
    WsScriptServer server(Json::array({Json{{"text", "one"}}, Json{{"drop", true}}}));
    const milliseconds read_timeout(3000);
    const auto socket = connect_or_fail(server, read_timeout);
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->read().data, "one");
    const auto started = std::chrono::steady_clock::now();
    const auto read = socket->read();
    EXPECT_EQ(read.kind, WsRead::Kind::Error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, read_timeout);
}

// The next read that does not time out, within `within` (a loaded machine may be
// slow to make and send a large message).
WsRead read_within(WebSocket& socket, std::chrono::seconds within) {
    // Each read can block for up to the socket's read time-out, so the total wait can overshoot
    // `within` by one time-out.
    const auto until = std::chrono::steady_clock::now() + within;
    WsRead read = socket.read();
    while (read.kind == WsRead::Kind::Timeout && std::chrono::steady_clock::now() < until) read = socket.read();
    return read;
}

// Two runs: one with exactly max_ws_message_bytes and one with a single byte more. The read is
// given 90 s, which is less than the server's 120 s of silence.
TEST(WebSocketClient, MessageLimitIsReadWholeAndOneByteMoreIsRefusedAtOnce) {
    // The server keeps the connection open and says nothing after the message: the
    // refusal must come while it still does, not once it has gone.
    for (const std::size_t size : {max_ws_message_bytes, max_ws_message_bytes + 1}) {
        SCOPED_TRACE(size);
        WsScriptServer server(Json::array({Json{{"big_text", size}}, Json{{"sleep", 120}}}));
        const auto socket = connect_or_fail(server, milliseconds(2000));
        ASSERT_TRUE(socket);
        const auto read = read_within(*socket, std::chrono::seconds(90));
        if (size == max_ws_message_bytes) {
            ASSERT_EQ(read.kind, WsRead::Kind::Text) << read.error.text;
            EXPECT_EQ(read.data.size(), size);
            // The message is checked to consist only of 'x' characters.
            EXPECT_EQ(read.data.find_first_not_of('x'), std::string::npos);
        } else {
            ASSERT_EQ(read.kind, WsRead::Kind::Error);
            EXPECT_EQ(read.error.kind, WsError::Kind::Capacity);
            EXPECT_EQ(read.error.text, "Space limit exceeded: Message too long");
            // The Capacity error also closes the stream, so the next read fails with
            // AlreadyClosed.
            EXPECT_EQ(socket->read().error.kind, WsError::Kind::AlreadyClosed);
        }
    }
}

TEST(WebSocketClient, RefusedHandshakeGivesTheStatusWithOurPhrase) {
    // A refused handshake becomes an Http error whose text comes from http_status_text, so the
    // unknown 599 gets "<unknown status code>".
    for (const auto& [status, text] : {std::pair{403, "HTTP error: 403 Forbidden"},
                                       std::pair{599, "HTTP error: 599 <unknown status code>"}}) {
        WsScriptServer server(Json::array({Json{{"status", status}}}));
        const auto socket = connect_websocket(server.url(), handshake_headers(server), milliseconds(500));
        ASSERT_FALSE(socket);
        EXPECT_EQ(socket.error().kind, WsError::Kind::Http);
        EXPECT_EQ(socket.error().text, text);
    }
}

// Collects every "request" event in the order the server recorded them. Redirect tests count
// handshakes this way.
std::vector<Json> requests_of(const std::vector<Json>& events) {
    std::vector<Json> requests;
    for (const auto& event : events)
        if (event["event"] == "request") requests.push_back(event);
    return requests;
}

// A header missing from the request yields the marker "<absent>", so tests can assert that it was
// dropped.
std::string header_of(const Json& request, const std::string& name) {
    for (const auto& header : request["headers"])
        if (header[0] == name) return header[1];
    return "<absent>";
}

// The handshake headers as sent, without the key that is fresh on every handshake.
std::vector<std::pair<std::string, std::string>> headers_but_key(const Json& request) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& header : request["headers"])
        if (header[0] != "Sec-WebSocket-Key") headers.emplace_back(header[0], header[1]);
    return headers;
}

// The server answers three times with a redirect and then accepts the connection, so four requests
// are expected. Every follow-up request keeps all headers except the key, which must differ from
// the key of the request before it.
TEST(WebSocketClient, RedirectsWithinTheOriginKeepEveryHeaderUpToThreeTimes) {
    // Every 3xx with a Location counts, whatever the code.
    for (const int code : {301, 302, 303, 307, 308}) {
        WsScriptServer server(Json::array({Json{{"redirect", "/next?hop=1"}, {"code", code}, {"times", 3}},
                                           Json{{"text", "arrived"}}}));
        const auto socket = connect_websocket(server.url(), handshake_headers(server), milliseconds(2000));
        ASSERT_TRUE(socket) << code << ": " << socket.error().text;
        EXPECT_EQ((*socket)->read().data, "arrived");
        const auto requests = requests_of(server.events());
        ASSERT_EQ(requests.size(), 4u) << code;
        EXPECT_EQ(requests[0]["path"], "/stream");
        for (std::size_t i = 1; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i]["path"], "/next?hop=1");
            EXPECT_EQ(headers_but_key(requests[i]), headers_but_key(requests[0]));
            EXPECT_NE(header_of(requests[i], "Sec-WebSocket-Key"), header_of(requests[i - 1], "Sec-WebSocket-Key"));
        }
    }
}

// The server keeps answering with a redirect. After the first request and three redirects, the
// fourth answer becomes the error, and its text shows it as 302 Found.
TEST(WebSocketClient, AFourthRedirectIsTheHttpErrorOfThatAnswer) {
    WsScriptServer server(Json::array({Json{{"redirect", "/again"}}}));
    const auto socket = connect_websocket(server.url(), handshake_headers(server), milliseconds(500));
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error().kind, WsError::Kind::Http);
    EXPECT_EQ(socket.error().text, "HTTP error: 302 Found");
    EXPECT_EQ(requests_of(server.events()).size(), 4u);
}

// The base is "/dir/stream?a=1". "next" replaces the last segment, "../../../top" cannot climb
// above the root and ends at "/top", "?b=2" keeps the path and changes only the query, and a
// fragment is never sent.
TEST(WebSocketClient, RelativeLocationsResolveAgainstTheRequestUrl) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"next", "/dir/next"},
        {"./next?b=2", "/dir/next?b=2"},
        {"../up", "/up"},
        {"../../../top", "/top"},
        {"?b=2", "/dir/stream?b=2"},
        {"/abs/path?c=3#frag", "/abs/path?c=3"},
    };
    for (const auto& [location, path] : cases) {
        WsScriptServer server(Json::array({Json{{"redirect", location}, {"times", 1}}}));
        const auto socket =
            connect_websocket(server.url("ws", "/dir/stream?a=1"), handshake_headers(server), milliseconds(500));
        ASSERT_TRUE(socket) << location << ": " << socket.error().text;
        const auto requests = requests_of(server.events());
        ASSERT_EQ(requests.size(), 2u) << location;
        EXPECT_EQ(requests[1]["path"], path) << location;
    }

    // A network-path reference keeps the scheme and names the authority.
    WsScriptServer target(Json::array());
    WsScriptServer server(Json::array({Json{{"redirect", "//127.0.0.1:" + std::to_string(target.port()) + "/t"}}}));
    ASSERT_TRUE(connect_websocket(server.url(), handshake_headers(server), milliseconds(500)));
    ASSERT_EQ(requests_of(target.events()).size(), 1u);
    EXPECT_EQ(requests_of(target.events())[0]["path"], "/t");
}

// Authorization is inserted at index 2, between Cookie and Origin, and X-Other is appended at the
// end.
TEST(WebSocketClient, RedirectToAnotherOriginDropsTheSessionAndNamesTheNewHost) {
    WsScriptServer elsewhere(Json::array());
    WsScriptServer server(Json::array({Json{{"redirect", elsewhere.url("ws", "/moved")}}}));
    auto headers = handshake_headers(server);
    headers.insert(headers.begin() + 2, {"Authorization", "Bearer secret"});
    headers.emplace_back("X-Other", "kept");
    const auto socket = connect_websocket(server.url(), headers, milliseconds(500));
    ASSERT_TRUE(socket) << socket.error().text;

    const auto first = requests_of(server.events()).at(0);
    const auto moved = requests_of(elsewhere.events()).at(0);
    EXPECT_EQ(header_of(first, "Cookie"), "JSESSIONID=abc; dx=1");
    // On the new origin, Cookie and Authorization are dropped and Host names the new port. Origin
    // and X-Other are kept, and the headers that remain stay in their original order.
    EXPECT_EQ(header_of(moved, "Cookie"), "<absent>");
    EXPECT_EQ(header_of(moved, "Authorization"), "<absent>");
    EXPECT_EQ(header_of(moved, "Host"), "127.0.0.1:" + std::to_string(elsewhere.port()));
    EXPECT_EQ(header_of(moved, "Origin"), header_of(first, "Origin"));
    EXPECT_EQ(header_of(moved, "X-Other"), "kept");
    std::vector<std::string> names;
    for (const auto& header : moved["headers"]) names.push_back(header[0]);
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Origin", "Connection", "Upgrade", "Sec-WebSocket-Version",
                                               "Sec-WebSocket-Key", "X-Other"}));
}

// A redirect fails the connect when it has no Location, when it uses a scheme that is not ws, or
// when its Location contains a blank. Each of these gives the matching error text.
TEST(WebSocketClient, UnusableRedirectsEndTheConnect) {
    struct Case {
        Json step;
        std::string text;
    };
    const std::vector<Case> cases{
        {Json{{"status", 302}}, "HTTP error: 302 Found"},  // no Location
        {Json{{"redirect", "http://127.0.0.1:1/"}}, "URL error: URL scheme not supported"},
        {Json{{"redirect", "/with space"}}, "HTTP format error: invalid URI character"},
    };
    for (const auto& [step, text] : cases) {
        WsScriptServer server(Json::array({step}));
        const auto socket = connect_websocket(server.url(), handshake_headers(server), milliseconds(500));
        ASSERT_FALSE(socket) << step.dump();
        EXPECT_EQ(socket.error().text, text) << step.dump();
    }
}

TEST(WebSocketClient, ConnectFailuresEndPromptlyWithAnError) {
    // Nothing is listening on unused_port, so the connection is refused and the error text carries
    // the OS error for ECONNREFUSED.
    const auto refused = connect_websocket("ws://127.0.0.1:" + std::to_string(unused_port()) + "/", {}, milliseconds(100));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "IO error: " + io_error_text(ECONNREFUSED));

    WsScriptServer dropping(Json::array({Json{{"drop_handshake", true}}}));
    const auto dropped = connect_websocket(dropping.url(), handshake_headers(dropping), milliseconds(100));
    ASSERT_FALSE(dropped);
    // A server that closes during the handshake gives some error, but not an Http one, since no
    // status line was ever read.
    EXPECT_NE(dropped.error().kind, WsError::Kind::Http) << dropped.error().text;

    WsScriptServer silent(Json::array({Json{{"hang_handshake", true}}}));
    const milliseconds connect_timeout(300);
    const auto started = std::chrono::steady_clock::now();
    // The fourth argument bounds the handshake. The hanging server must end in ETIMEDOUT within
    // 300 ms plus slack, independent of the 100 ms read time-out.
    const auto hung = connect_websocket(silent.url(), handshake_headers(silent), milliseconds(100), connect_timeout);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().text, "IO error: " + io_error_text(ETIMEDOUT));
    EXPECT_LT(std::chrono::steady_clock::now() - started, connect_timeout + scheduling_slack);
}

TEST(WebSocketClient, TlsRefusesAServerOutsideTheBuiltInRoots) {
    const auto dir = std::filesystem::temp_directory_path() / ("ws_tls_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto cert = (dir / "cert.pem").string();
    const auto key = (dir / "key.pem").string();
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                                "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                                key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "openssl cannot make a test certificate";
    {
        WsScriptServer server(Json::array(), {cert, key});
        const auto socket = connect_websocket(server.url("wss"), handshake_headers(server), milliseconds(500));
        ASSERT_FALSE(socket);
        EXPECT_EQ(socket.error().kind, WsError::Kind::Tls) << socket.error().text;
        EXPECT_TRUE(socket.error().text.starts_with("TLS error: ")) << socket.error().text;
        EXPECT_TRUE(server.events().empty()) << "no request may reach an unverified server";
    }
    std::filesystem::remove_all(dir);
}

TEST(WebSocketClient, HandshakeAnswerIsReadWithinBounds) {
    const std::string redirect_head = "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        std::string name;
        std::string answer;
        std::string text;
    };
    const std::vector<Case> cases{
        // A chunk-size line that never ends, past the head and body caps together.
        {"endless_chunk_line", redirect_head + std::string(11 * 1024 * 1024, '1'),
         "Space limit exceeded: handshake answer larger than 10747904 bytes"},
        {"refusal_with_a_long_page",
         "HTTP/1.1 403 Forbidden\r\nContent-Length: 1048576\r\n\r\n" + std::string(1024 * 1024, 'x'),
         "HTTP error: 403 Forbidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The connection stays open after the answer: only the bound can end the read early.
        HttpTestServer::Options keep_open;
        keep_open.keep_open = true;
        HttpTestServer server([&](const tolvane::testing::SeenRequest&) { return c.answer; }, keep_open);
        const std::string authority = "127.0.0.1:" + std::to_string(server.port());
        const HeaderList headers{{"Host", authority}, {"Connection", "Upgrade"}, {"Upgrade", "websocket"},
                                 {"Sec-WebSocket-Version", "13"}, {"Sec-WebSocket-Key", ""}};
        // The connect time-out is set far above what the answers need. Ending sooner than that
        // shows the read was stopped by the size bound or by the status, not by the time-out.
        const milliseconds connect_timeout(20000);
        const auto started = std::chrono::steady_clock::now();
        const auto socket =
            connect_websocket("ws://" + authority + "/stream", headers, milliseconds(500), connect_timeout);
        EXPECT_LT(std::chrono::steady_clock::now() - started, connect_timeout);
        ASSERT_FALSE(socket);
        EXPECT_EQ(socket.error().text, c.text);
    }
}
