// Both TLS clients against servers whose certificates come from a test authority.

#include "core/platform/http_test_server.hpp"
#include "core/platform/tls_test_roots.hpp"
#include "fakes/ws_script_server.hpp"
#include "platform/http_client.hpp"
#include "platform/tls/tls_verify.hpp"
#include "platform/websocket.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

using namespace tolvane;
using namespace tolvane::platform;
using tolvane::testing::HttpTestServer;
using tolvane::testing::SeenRequest;
using tolvane::testing::TrustedTestRoot;
using tolvane::testing::WsScriptServer;
using Json = nlohmann::json;
using std::chrono::milliseconds;

namespace {

namespace fs = std::filesystem;

// Runs a shell command with all output discarded and reports only whether it exited with status 0;
// an openssl that cannot run just gives false.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Reads the whole file as text; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A certificate authority in a temporary folder, and leaf certificates it signs.
class TestAuthority {
public:
    // The folder is named by process id, so concurrent test processes keep separate folders. The
    // authority is a self-signed P-256 certificate valid for one day, and ok_ records whether
    // openssl made it.
    TestAuthority() : dir_(fs::temp_directory_path() / ("tls_ca_" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
        ok_ = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                  "-subj '/CN=Tolvane Test Authority' -keyout " + path("ca.key") + " -out " + path("ca.pem"));
    }
    // Removes the folder with every issued file; errors are ignored so the destructor cannot
    // throw.
    ~TestAuthority() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    bool ok() const { return ok_; }
    std::string pem() const { return read_file(dir_ / "ca.pem"); }

    // Issues `name`.pem and `name`.key with that subject common name and, when not
    // empty, those subject alternative names. Gives {cert, key}.
    std::vector<std::string> issue(const std::string& name, const std::string& common_name, const std::string& alt_names) {
        // The extension file marks the leaf as not a CA and adds alt_names as subjectAltName only
        // when given, so the common-name-only cases get no alternative names at all.
        std::ofstream(dir_ / (name + ".ext")) << "basicConstraints=CA:FALSE\n"
                                              << (alt_names.empty() ? "" : "subjectAltName=" + alt_names + "\n");
        // A key and signing request, then the authority's signature; && skips the signing when the
        // request failed. -CAcreateserial writes a serial file into the folder on first use.
        const bool made =
            run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + common_name +
                " -keyout " + path(name + ".key") + " -out " + path(name + ".csr")) &&
            run("openssl x509 -req -in " + path(name + ".csr") + " -CA " + path("ca.pem") + " -CAkey " +
                path("ca.key") + " -CAcreateserial -days 1 -extfile " + path(name + ".ext") + " -out " +
                path(name + ".pem"));
        // An empty list on failure, which is why callers assert on exactly two paths.
        if (!made) return {};
        return {path(name + ".pem"), path(name + ".key")};
    }

private:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
    bool ok_ = false;
};

struct Case {
    std::string name;
    std::string common_name;
    std::string alt_names;
    std::string host;  // what the clients connect to
    // Whether both clients must complete the handshake and deliver the request.
    bool accepted;
};

// The Host header carries the port as well, since callers pass host:port; Sec-WebSocket-Key is
// passed empty.
HeaderList handshake_headers(const std::string& authority) {
    return {{"Host", authority}, {"Cookie", "JSESSIONID=abc"}, {"Connection", "Upgrade"}, {"Upgrade", "websocket"},
            {"Sec-WebSocket-Version", "13"}, {"Sec-WebSocket-Key", ""}};
}

// True once the script server logged a request event, meaning a request got through TLS to it; a
// refused handshake must leave none.
bool saw_request(const WsScriptServer& server) {
    for (const auto& event : server.events())
        if (event["event"] == "request") return true;
    return false;
}

// One authority serves every test in the suite: made before the first test, deleted after the
// last.
class TlsClients : public ::testing::Test {
protected:
    static void SetUpTestSuite() { authority_ = new TestAuthority(); }
    static void TearDownTestSuite() {
        delete authority_;
        authority_ = nullptr;
    }
    void SetUp() override {
        // Every test needs the authority, so each is skipped rather than failed when openssl could
        // not make it.
        if (!authority_->ok()) GTEST_SKIP() << "openssl cannot make a test authority";
    }

    static TestAuthority* authority_;
};

TestAuthority* TlsClients::authority_ = nullptr;

}  // namespace

// Each case issues a fresh leaf and runs the HTTPS agent and the WebSocket client against it; both
// must reach the same verdict, equal to accepted.
TEST_F(TlsClients, BothRefuseACertificateWhoseAltNamesMissTheHost) {
    const std::vector<Case> cases{
        {"ip_alt_name", "127.0.0.1", "IP:127.0.0.1", "127.0.0.1", true},
        {"dns_alt_name", "localhost", "DNS:localhost", "localhost", true},
        // Only the common name names the host: no fallback to it.
        {"ip_common_name_only", "127.0.0.1", "", "127.0.0.1", false},
        {"dns_common_name_only", "localhost", "", "localhost", false},
        // An address is matched against address entries only, a name against name entries.
        {"ip_host_dns_alt_name", "127.0.0.1", "DNS:127.0.0.1", "127.0.0.1", false},
        {"dns_host_other_alt_name", "localhost", "DNS:other.example,IP:127.0.0.1", "localhost", false},
    };
    const TrustedTestRoot trusted(authority_->pem());
    const auto agent = make_http_agent({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto files = authority_->issue(c.name, c.common_name, c.alt_names);
        ASSERT_EQ(files.size(), 2u);
        WsScriptServer server(Json::array(), files);
        // The client connects to the case's host, so the localhost rows go through a name and are
        // matched as a DNS name, not as an address.
        const std::string authority = c.host + ":" + std::to_string(server.port());

        HttpRequest request;
        request.url = "https://" + authority + "/start";
        const auto reply = agent->send(request);
        // The script server answers a plain GET with an error status: the TLS part worked.
        const bool https_accepted = reply || reply.error().kind == HttpError::Kind::Status;
        EXPECT_EQ(https_accepted, c.accepted) << (reply ? "" : reply.error().display());
        EXPECT_EQ(saw_request(server), c.accepted) << "HTTPS";

        // A second server, so the WebSocket request shows in its own event log apart from the
        // HTTPS one.
        WsScriptServer stream(Json::array(), files);
        const std::string stream_authority = c.host + ":" + std::to_string(stream.port());
        const auto socket = connect_websocket("wss://" + stream_authority + "/stream",
                                              handshake_headers(stream_authority), milliseconds(500));
        EXPECT_EQ(socket.has_value(), c.accepted) << (socket ? "" : socket.error().text);
        if (!socket) {
            // A certificate refusal must be reported with kind Tls, not as some other connection
            // failure.
            EXPECT_EQ(socket.error().kind, WsError::Kind::Tls) << socket.error().text;
        }
        EXPECT_EQ(saw_request(stream), c.accepted) << "WebSocket";
    }
}

TEST_F(TlsClients, StreamMessageOverTheLimitIsRefusedAtOnce) {
    // While the server still holds the connection open in silence, not once it has gone.
    const TrustedTestRoot trusted(authority_->pem());
    const auto files = authority_->issue("ws_limit", "127.0.0.1", "IP:127.0.0.1");
    ASSERT_EQ(files.size(), 2u);
    // The script sends one text message a byte over max_ws_message_bytes, then sleeps, so the read
    // must fail on size while the connection is still open.
    WsScriptServer stream(Json::array({Json{{"big_text", max_ws_message_bytes + 1}}, Json{{"sleep", 120}}}), files);
    const std::string authority = "127.0.0.1:" + std::to_string(stream.port());
    const auto socket = connect_websocket("wss://" + authority + "/stream", handshake_headers(authority),
                                          milliseconds(2000));
    ASSERT_TRUE(socket.has_value()) << socket.error().text;
    // A loaded machine may be slow to make and send the message.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // Timeouts are retried until the deadline; any other result ends the loop and must be an Error
    // of kind Capacity.
    WsRead read = (*socket)->read();
    while (read.kind == WsRead::Kind::Timeout && std::chrono::steady_clock::now() < until) read = (*socket)->read();
    ASSERT_EQ(read.kind, WsRead::Kind::Error);
    EXPECT_EQ(read.error.kind, WsError::Kind::Capacity);
    EXPECT_EQ(read.error.text, "Space limit exceeded: Message too long");
}

TEST_F(TlsClients, StreamRedirectFromWssToWsIsRefused) {
    const TrustedTestRoot trusted(authority_->pem());
    const auto files = authority_->issue("stream", "127.0.0.1", "IP:127.0.0.1");
    ASSERT_EQ(files.size(), 2u);
    WsScriptServer plain(Json::array());
    // The TLS server answers the upgrade with a redirect to the plain server's ws URL; refusing it
    // means plain never sees a request while server does.
    WsScriptServer server(Json::array({Json{{"redirect", plain.url("ws", "/stream")}}}), files);
    const std::string authority = "127.0.0.1:" + std::to_string(server.port());
    const auto socket =
        connect_websocket(server.url("wss"), handshake_headers(authority), milliseconds(500));
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error().kind, WsError::Kind::Url);
    EXPECT_EQ(socket.error().text, "URL error: redirect from wss to ws refused");
    EXPECT_TRUE(saw_request(server));
    EXPECT_FALSE(saw_request(plain));
}

TEST_F(TlsClients, BothRefuseASelfSignedCertificateAndSayWhy) {
    const TrustedTestRoot trusted(authority_->pem());
    const auto dir = fs::temp_directory_path() / ("tls_self_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string cert = (dir / "self.pem").string(), key = (dir / "self.key").string();
    ASSERT_TRUE(run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                    "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert));
    struct Case {
        std::string name;
        std::vector<std::string> files;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"self_signed", {cert, key}, "self-signed certificate"},
        // Signed by the trusted authority, but for another host.
        {"other_host", authority_->issue("other_host", "other.example", "DNS:other.example"), "IP address mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.files.size(), 2u);
        WsScriptServer server(Json::array(), c.files);
        HttpRequest request;
        request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/start";
        const auto reply = make_http_agent({})->send(request);
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, HttpError::Kind::Transport);
        // The full text is URL, host, then OpenSSL's reason in parentheses, for example ending
        // certificate refused (IP address mismatch) for the second case.
        EXPECT_EQ(reply.error().display(), request.url + ": TLS handshake with 127.0.0.1 failed: certificate refused (" +
                                               c.reason + ")");
        EXPECT_FALSE(saw_request(server));

        WsScriptServer stream(Json::array(), c.files);
        const std::string authority = "127.0.0.1:" + std::to_string(stream.port());
        const auto socket = connect_websocket("wss://" + authority + "/stream", handshake_headers(authority),
                                              milliseconds(500));
        ASSERT_FALSE(socket.has_value());
        EXPECT_EQ(socket.error().kind, WsError::Kind::Tls) << socket.error().text;
        EXPECT_FALSE(saw_request(stream));
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

namespace {

// Parses the first PEM certificate in the string, or gives null when none parses; the caller frees
// it.
X509* certificate_from(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return certificate;
}

// Verifies `leaf` against the authority with the peer-name rule both clients use.
bool verifies(const std::string& authority_pem, const std::string& leaf_pem, const std::string& host) {
    X509* authority = certificate_from(authority_pem);
    X509* leaf = certificate_from(leaf_pem);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    bool accepted = false;
    // Verification runs only when every setup step succeeded; a false from require_peer_name
    // counts as failed setup and is reported as a test failure.
    if (authority != nullptr && leaf != nullptr && X509_STORE_add_cert(store, authority) == 1 &&
        X509_STORE_CTX_init(context, store, leaf, nullptr) == 1 &&
        require_peer_name(X509_STORE_CTX_get0_param(context), host)) {
        accepted = X509_verify_cert(context) == 1;
        if (!accepted) {
            // A refusal must come from the name check and not from the chain, so these cases test
            // name matching alone.
            EXPECT_EQ(X509_STORE_CTX_get_error(context), X509_V_ERR_HOSTNAME_MISMATCH) << host;
        }
    } else {
        ADD_FAILURE() << "verification could not be set up";
    }
    // The OpenSSL free functions accept null, so the failed-setup path needs no special handling.
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    X509_free(leaf);
    X509_free(authority);
    return accepted;
}

}  // namespace

// No connection is made, so example.test is never resolved and only the name check decides. A
// wildcard must fill the whole leftmost label: *.example.test matches foo.example.test, f* and *o
// must not.
TEST_F(TlsClients, WildcardsStandForWholeLabelsOnly) {
    const std::vector<Case> cases{
        {"whole_label", "wildcard", "DNS:*.example.test", "foo.example.test", true},
        {"exact_name", "exact", "DNS:foo.example.test", "foo.example.test", true},
        {"label_prefix", "wildcard", "DNS:f*.example.test", "foo.example.test", false},
        {"label_suffix", "wildcard", "DNS:*o.example.test", "foo.example.test", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto files = authority_->issue(c.name, c.common_name, c.alt_names);
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(verifies(authority_->pem(), read_file(files[0]), c.host), c.accepted);
    }
}

TEST_F(TlsClients, KeptAliveConnectionWithUnreadBytesInsideTlsIsNotReused) {
    const TrustedTestRoot trusted(authority_->pem());
    const auto files = authority_->issue("keep_alive", "127.0.0.1", "IP:127.0.0.1");
    ASSERT_EQ(files.size(), 2u);
    const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst";
    // A whole reply nobody asked for, written before the next request.
    const std::string stale = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nSet-Cookie: stale=1\r\n\r\nstale";
    struct Reuse {
        std::string name;
        std::string after_first;  // written with the first reply
        int second_connection;    // the connection that must carry the second request
    };
    // Stale bytes left unread after the first reply mean the connection cannot be trusted for the
    // next request, so cases two and three require a new connection.
    const std::vector<Reuse> cases{
        {"nothing_more", "", 1},
        {"reply_in_the_same_record", stale, 2},
        // Read from the socket along with the first reply, so only OpenSSL holds it.
        {"reply_in_a_record_of_its_own", std::string(HttpTestServer::next_write) + stale, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer::Options options;
        options.keep_open = true;
        options.tls_certificate = files[0];
        options.tls_key = files[1];
        // The server answers /first with the first reply plus the case's extra bytes, and every
        // other request with fresh.
        HttpTestServer server(
            [&](const SeenRequest& request) {
                if (request.request_line().starts_with("GET /first")) return first + c.after_first;
                return std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfresh");
            },
            options);
        ASSERT_TRUE(server.ready());
        const auto agent = make_http_agent({});
        HttpRequest request;
        request.url = server.url("/first");
        const auto one = agent->send(request);
        ASSERT_TRUE(one.has_value()) << one.error().display();
        EXPECT_EQ(one->text().value_or(""), "first");
        request.url = server.url("/second");
        const auto two = agent->send(request);
        ASSERT_TRUE(two.has_value()) << two.error().display();
        EXPECT_EQ(two->text().value_or(""), "fresh");
        // No Set-Cookie on the second reply shows the stale reply was never taken as the answer.
        EXPECT_TRUE(two->set_cookies.empty());
        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), 2u);
        // Connections are counted from 1, so 1 means the kept-alive connection carried the second
        // request and 2 means a new one did.
        EXPECT_EQ(seen[1].connection, c.second_connection);
    }
}

// The reply has no Content-Length, so its body runs to the end of the stream. With close_notify
// that end is a TLS closure and the body is whole; a bare TCP close must fail as an incomplete
// body.
TEST_F(TlsClients, BodyToTheEndOfTheStreamMustEndWithCloseNotify) {
    const TrustedTestRoot trusted(authority_->pem());
    const auto files = authority_->issue("close_notify", "127.0.0.1", "IP:127.0.0.1");
    ASSERT_EQ(files.size(), 2u);
    for (const bool close_notify : {true, false}) {
        SCOPED_TRACE(close_notify ? "close_notify" : "TCP close alone");
        HttpTestServer::Options options;
        options.tls_certificate = files[0];
        options.tls_key = files[1];
        options.close_notify = close_notify;
        HttpTestServer server([](const SeenRequest&) { return std::string("HTTP/1.1 200 OK\r\n\r\nto the end"); },
                              options);
        ASSERT_TRUE(server.ready());
        HttpRequest request;
        request.url = server.url("/x");
        const auto reply = make_http_agent({})->send(request);
        if (close_notify) {
            ASSERT_TRUE(reply.has_value()) << reply.error().display();
            EXPECT_EQ(reply->text().value_or(""), "to the end");
        } else {
            ASSERT_FALSE(reply.has_value());
            EXPECT_EQ(reply.error().kind, HttpError::Kind::Transport);
            EXPECT_EQ(reply.error().display(), request.url + ": reply body ended before it was complete");
        }
    }
}

namespace {

// tests/fakes/tls_front.py in front of a plain server on `upstream_port`.
class TlsFront {
public:
    // Starts tls_front.py with its log path, certificate, key, upstream port, kind and option,
    // which may be empty; files.at throws when fewer than two paths are given.
    TlsFront(const std::vector<std::string>& files, int upstream_port, const std::string& kind,
             const std::string& option = "")
        : process_("tls_front.py", "tls_front", [&](const tolvane::testing::FakeServerProcess& p) {
              return std::vector<std::string>{p.log_path(), files.at(0), files.at(1), std::to_string(upstream_port),
                                              kind, option};
          }) {}
    int port() const { return process_.port(); }
    std::string authority() const { return "127.0.0.1:" + std::to_string(port()); }
    // Looks through the front's logged events for one with this name; entries without an event
    // field count as an empty name.
    bool logged(const std::string& event) const {
        for (const auto& entry : process_.events())
            if (entry.value("event", "") == event) return true;
        return false;
    }

private:
    tolvane::testing::FakeServerProcess process_;
};

// A GET of /x through the front, waiting up to 3 s for the server's records.
auto get_through(const TlsFront& front) {
    HttpRequest request;
    request.url = "https://" + front.authority() + "/x";
    HttpAgentOptions quick;
    quick.stall_timeout = milliseconds(3000);
    return make_http_agent(quick)->send(request);
}

// OpenSSL's text for the server's refusal of a hello that offers TLS 1.2 and 1.3 only.
const std::string old_version_text = "tlsv1 alert protocol version (SSL routines)";

// The reply and the messages behind a front that shapes the server's records
// with `option` (tls_front.py's "empty" kind) are read whole.
void expect_read_through(const std::vector<std::string>& files, const std::string& option,
                         const std::string& logged = "") {
    // 20000 bytes is more than one TLS record's 16384-byte payload limit, so the body spans
    // several records the front can shape.
    const std::string body(20000, 'b');
    HttpTestServer server([&](const SeenRequest&) { return tolvane::testing::http_response(200, body); });
    TlsFront front(files, server.port(), "empty", option);
    const auto reply = get_through(front);
    ASSERT_TRUE(reply.has_value()) << reply.error().display();
    EXPECT_EQ(reply->text().value_or(""), body);
    if (!logged.empty()) {
        EXPECT_TRUE(front.logged(logged)) << "HTTPS";
    }

    // Two text messages and then a close with code 1000: both must read back whole and in order,
    // and the third read must be the close.
    WsScriptServer stream(Json::array({Json{{"text", "one"}}, Json{{"text", "two"}}, Json{{"close", 1000}}}));
    TlsFront stream_front(files, stream.port(), "empty", option);
    const auto socket = connect_websocket("wss://" + stream_front.authority() + "/stream",
                                          handshake_headers(stream_front.authority()), milliseconds(3000));
    ASSERT_TRUE(socket.has_value()) << socket.error().text;
    for (const std::string expected : {"one", "two"}) {
        const auto read = (*socket)->read();
        EXPECT_EQ(read.kind, WsRead::Kind::Text) << read.error.text;
        EXPECT_EQ(read.data, expected);
    }
    EXPECT_EQ((*socket)->read().kind, WsRead::Kind::Close);
    if (!logged.empty()) {
        EXPECT_TRUE(stream_front.logged(logged)) << "WebSocket";
    }
}

}  // namespace

// Records without data are legal TLS, before every record or once within a
// reply: the reply and the messages are read through them, on TLS 1.2 and 1.3.
TEST_F(TlsClients, RecordsWithoutDataAreReadThrough) {
    const TrustedTestRoot trusted(authority_->pem());
    const auto files = authority_->issue("empty_records", "127.0.0.1", "IP:127.0.0.1");
    ASSERT_EQ(files.size(), 2u);
    // Each option joins a shaping mode and a TLS version with a comma and goes to the front as
    // given; all four combinations run.
    for (const std::string option : {"before_each,1.2", "before_each,1.3", "once,1.2", "once,1.3"}) {
        SCOPED_TRACE(option);
        expect_read_through(files, option);
    }
}

// A TLS 1.3 server may change its keys at any record, here in the middle of
// the first reply (the upgrade's, for the WebSocket): what follows is read
// under the new keys.
TEST_F(TlsClients, KeyUpdateInTheMiddleOfAReplyIsFollowed) {
    const TrustedTestRoot trusted(authority_->pem());
    const auto files = authority_->issue("key_update", "127.0.0.1", "IP:127.0.0.1");
    ASSERT_EQ(files.size(), 2u);
    // The front must also log key update, proving the keys did change and not only that the reply
    // was read.
    expect_read_through(files, "key_update,1.3", "key update");
}

// TLS 1.2 is the floor whatever the server offers: below it the handshake fails
// with OpenSSL's own text, and nothing of the request is sent.
TEST_F(TlsClients, ServersBelowTls12AreRefusedBeforeAnyRequest) {
    const TrustedTestRoot trusted(authority_->pem());
    const auto files = authority_->issue("old_versions", "127.0.0.1", "IP:127.0.0.1");
    ASSERT_EQ(files.size(), 2u);
    // The front offers only the old version, so the client's hello cannot be met and the handshake
    // ends with the protocol version alert.
    for (const std::string version : {"1.0", "1.1"}) {
        SCOPED_TRACE(version);
        HttpTestServer server([](const SeenRequest&) { return tolvane::testing::http_response(200, "none"); });
        TlsFront front(files, server.port(), "relay", version);
        HttpRequest request;
        request.url = "https://" + front.authority() + "/x";
        const auto reply = make_http_agent({})->send(request);
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, HttpError::Kind::Transport);
        EXPECT_EQ(reply.error().display(), request.url + ": TLS handshake with 127.0.0.1 failed: " + old_version_text);
        // Nothing logged as a handshake by the front and no request at the upstream: the failure
        // happens before any byte of the request leaves the client.
        EXPECT_FALSE(front.logged("handshake"));
        EXPECT_TRUE(server.requests().empty());

        WsScriptServer stream(Json::array());
        TlsFront stream_front(files, stream.port(), "relay", version);
        const auto socket = connect_websocket("wss://" + stream_front.authority() + "/stream",
                                              handshake_headers(stream_front.authority()), milliseconds(3000));
        ASSERT_FALSE(socket.has_value());
        EXPECT_EQ(socket.error().kind, WsError::Kind::Tls) << socket.error().text;
        EXPECT_EQ(socket.error().text, "TLS error: " + old_version_text);
        EXPECT_FALSE(stream_front.logged("handshake"));
        EXPECT_FALSE(saw_request(stream));
    }
}

// A server that asks for a new handshake before it answers gets one, and then
// the answer is read.
TEST_F(TlsClients, RenegotiationAskedByTheServerIsDone) {
    const TrustedTestRoot trusted(authority_->pem());
    const auto files = authority_->issue("renegotiate", "127.0.0.1", "IP:127.0.0.1");
    ASSERT_EQ(files.size(), 2u);
    HttpTestServer server([&](const SeenRequest&) { return tolvane::testing::http_response(200, "after"); });
    // With the renegotiate kind the front asks for a new handshake before relaying; renegotiated
    // in its log shows it took place.
    TlsFront front(files, server.port(), "renegotiate");
    const auto reply = get_through(front);
    ASSERT_TRUE(reply.has_value()) << reply.error().display();
    EXPECT_EQ(reply->text().value_or(""), "after");
    EXPECT_TRUE(front.logged("renegotiated"));
}
