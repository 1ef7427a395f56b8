// The Windows build's HTTP and WebSocket transports against a scripted peer on
// 127.0.0.1 (Winsock, in this process). There is no TLS server here, so the TLS
// cases are those a client meets before a certificate is ever seen; the
// handshakes with real servers run in the whole-program tests.
#include "platform/http_client.hpp"
#include "platform/os_error.hpp"
#include "platform/websocket.hpp"
#include "support/timing.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace tolvane::platform;
using std::chrono::milliseconds;
using tolvane::testing::scheduling_slack;

namespace {

// Accepts one connection, reads until `read_until` has arrived (or the peer
// stops), then answers `answer` and closes, or with `silent` keeps quiet until
// the client goes away. A client that gave up before it connected leaves the
// peer nothing to wait for: asking for what it received ends the wait.
class ScriptedPeer {
public:
    struct Script {
        std::string read_until;
        std::string answer;
        bool silent = false;
        milliseconds drip{0};  // non-zero: the answer goes out a byte at a time, this long apart
    };

    explicit ScriptedPeer(Script script) : script_(std::move(script)) {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        int length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedPeer() {
        client_done_ = true;
        if (thread_.joinable()) thread_.join();
        ::closesocket(listener_);
        ::WSACleanup();
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return port_; }
    std::string authority(const std::string& host = "127.0.0.1") const { return host + ":" + std::to_string(port_); }
    // What the client sent; call once the client is done with the peer.
    std::string received() {
        client_done_ = true;
        if (thread_.joinable()) thread_.join();
        return received_;
    }

private:
    // True once a connection waits to be accepted; false when the client is
    // done and none came.
    bool connection_waiting() {
        for (;;) {
            const bool last_look = client_done_;
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(listener_, &readable);
            timeval pause{0, last_look ? 0 : 50000};
            const int ready = ::select(0, &readable, nullptr, nullptr, &pause);
            if (ready > 0) return true;
            if (ready < 0 || last_look) return false;
        }
    }

    void serve() {
        if (!connection_waiting()) return;
        const SOCKET peer = ::accept(listener_, nullptr, nullptr);
        if (peer == INVALID_SOCKET) return;
        char buffer[4096];
        for (;;) {
            if (!script_.read_until.empty() && received_.find(script_.read_until) != std::string::npos) break;
            const int got = ::recv(peer, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            received_.append(buffer, static_cast<std::size_t>(got));
            if (script_.read_until.empty()) break;
        }
        if (script_.silent) {
            while (::recv(peer, buffer, sizeof buffer, 0) > 0) {
            }
        } else if (script_.drip.count() > 0) {
            for (std::size_t i = 0; i < script_.answer.size() && !client_done_; ++i) {
                if (::send(peer, script_.answer.data() + i, 1, 0) != 1) break;
                std::this_thread::sleep_for(script_.drip);
            }
        } else if (!script_.answer.empty()) {
            ::send(peer, script_.answer.data(), static_cast<int>(script_.answer.size()), 0);
        }
        ::shutdown(peer, SD_BOTH);
        ::closesocket(peer);
    }

    Script script_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::string received_;
    std::atomic<bool> client_done_ = false;
    std::thread thread_;
};

// The time-out that the cases about one wait out; every other wait gets a
// bound that a loaded machine does not reach, so that those cases fail only
// for what they test.
constexpr milliseconds timed_bound(400);
constexpr milliseconds unreached_bound(30000);

HttpAgentOptions test_agent(milliseconds connect_timeout = unreached_bound,
                            milliseconds stall_timeout = unreached_bound,
                            milliseconds exchange_limit = unreached_bound) {
    HttpAgentOptions options;
    options.user_agent = "TestAgent/1";
    options.connect_timeout = connect_timeout;
    options.stall_timeout = stall_timeout;
    options.exchange_limit = exchange_limit;
    return options;
}

// A failure that should come once `bound` is over: not before, nor much later.
void expect_ended_after(std::chrono::steady_clock::time_point start, milliseconds bound) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, bound);
    EXPECT_LT(elapsed, bound + scheduling_slack);
}

bool is_client_hello(const std::string& bytes) { return bytes.size() > 5 && bytes[0] == '\x16' && bytes[5] == '\x01'; }

}  // namespace

TEST(WindowsHttp, PlainRequestCarriesExactlyTheAgentsHeadersInOrder) {
    ScriptedPeer peer({"\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"});
    HttpRequest request;
    request.url = "http://" + peer.authority() + "/api/x?a=1";
    request.headers = {{"Accept", "*/*"}, {"X-Empty", ""}, {"Accept-Encoding", "gzip, deflate"}};
    const auto reply = make_http_agent(test_agent())->send(request);
    ASSERT_TRUE(reply.has_value()) << reply.error().display();
    EXPECT_EQ(reply->body, "ok");
    EXPECT_EQ(peer.received(), "GET /api/x?a=1 HTTP/1.1\r\nHost: " + peer.authority() +
                                   "\r\nUser-Agent: TestAgent/1\r\nAccept: */*\r\nX-Empty:\r\n"
                                   "Accept-Encoding: gzip, deflate\r\n\r\n");
}

TEST(WindowsHttp, PlainFailuresReadAsOnLinux) {
    struct Case {
        std::string name;
        ScriptedPeer::Script script;
        bool timed;        // the reply stalls for the timed bound
        std::string text;  // after "{url}: "
    };
    const std::vector<Case> cases{
        {"closed without an answer", {"\r\n\r\n", ""}, false, "Empty reply from server"},
        {"silent", {"\r\n\r\n", "", true}, true, "no data received for 400 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script);
        HttpRequest request;
        request.url = "http://" + peer.authority() + "/x";
        const auto start = std::chrono::steady_clock::now();
        const auto reply =
            make_http_agent(test_agent(unreached_bound, c.timed ? timed_bound : unreached_bound))->send(request);
        if (c.timed) expect_ended_after(start, timed_bound);
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, HttpError::Kind::Transport);
        EXPECT_EQ(reply.error().display(), request.url + ": " + c.text);
    }
}

TEST(WindowsHttp, TricklingReplyEndsAtTheExchangeLimit) {
    // A byte every 50 ms never stalls the head; the whole reply still has its bound.
    ScriptedPeer peer({"\r\n\r\n", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(400, 'y'), false, milliseconds(50)});
    HttpRequest request;
    request.url = "http://" + peer.authority() + "/x";
    const auto start = std::chrono::steady_clock::now();
    const auto reply = make_http_agent(test_agent(unreached_bound, unreached_bound, timed_bound))->send(request);
    expect_ended_after(start, timed_bound);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, HttpError::Kind::Transport);
    EXPECT_EQ(reply.error().display(), request.url + ": reply not complete within 400 ms");
}

// Whatever goes wrong before the certificate, the peer sees a ClientHello and
// never a request byte.
TEST(WindowsHttps, HandshakeFailuresComeBeforeAnyRequestByte) {
    struct Case {
        std::string name;
        ScriptedPeer::Script script;
        bool timed;        // the handshake stalls for the timed bound
        std::string text;  // after "{url}: "; empty: an OpenSSL text
    };
    const std::vector<Case> cases{
        {"closed at once", {"", ""}, false, "TLS handshake with 127.0.0.1 failed: stream truncated"},
        {"handshake failure alert", {"", std::string("\x15\x03\x03\x00\x02\x02\x28", 7)}, false, ""},
        {"silent", {"", "", true}, true, "TLS handshake with 127.0.0.1 timed out after 400 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script);
        HttpRequest request;
        request.url = "https://" + peer.authority() + "/login";
        const auto start = std::chrono::steady_clock::now();
        const auto reply = make_http_agent(test_agent(c.timed ? timed_bound : unreached_bound))->send(request);
        if (c.timed) expect_ended_after(start, timed_bound);
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, HttpError::Kind::Transport);
        const std::string display = reply.error().display();
        if (c.text.empty()) {
            EXPECT_TRUE(display.starts_with(request.url + ": TLS handshake with 127.0.0.1 failed: ")) << display;
            EXPECT_TRUE(display.ends_with(")")) << display;
        } else {
            EXPECT_EQ(display, request.url + ": " + c.text);
        }
        const std::string seen = peer.received();
        EXPECT_TRUE(is_client_hello(seen));
        EXPECT_EQ(seen.find("GET"), std::string::npos);
    }
}

TEST(WindowsHttps, ServerNameIsSentForHostNamesOnly) {
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        ScriptedPeer peer({"", ""});
        HttpRequest request;
        request.url = "https://" + peer.authority(host) + "/";
        // The peer closes once it has the hello.
        (void)make_http_agent(test_agent())->send(request);
        const std::string hello = peer.received();
        ASSERT_TRUE(is_client_hello(hello));
        EXPECT_EQ(hello.find(host) != std::string::npos, host == "localhost");
    }
}

TEST(WindowsWss, HandshakeFailuresAreTlsOrTimeoutErrors) {
    struct Case {
        std::string name;
        ScriptedPeer::Script script;
        bool timed;  // the handshake stalls for the timed bound
        WsError::Kind kind;
        std::string text;
    };
    const std::vector<Case> cases{
        {"closed at once", {"", ""}, false, WsError::Kind::Tls, "TLS error: stream truncated"},
        {"silent", {"", "", true}, true, WsError::Kind::Io, "IO error: " + io_error_text(WSAETIMEDOUT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script);
        const HeaderList headers{{"Host", peer.authority()}, {"Connection", "Upgrade"}, {"Upgrade", "websocket"},
                                 {"Sec-WebSocket-Version", "13"}, {"Sec-WebSocket-Key", ""}};
        const auto start = std::chrono::steady_clock::now();
        const auto socket = connect_websocket("wss://" + peer.authority() + "/stream", headers, unreached_bound,
                                              c.timed ? timed_bound : unreached_bound);
        if (c.timed) expect_ended_after(start, timed_bound);
        ASSERT_FALSE(socket.has_value());
        EXPECT_EQ(socket.error().kind, c.kind);
        EXPECT_EQ(socket.error().text, c.text);
        const std::string seen = peer.received();
        EXPECT_TRUE(is_client_hello(seen));
        EXPECT_EQ(seen.find("GET"), std::string::npos);
    }
}
