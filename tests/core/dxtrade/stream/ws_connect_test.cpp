/*
 * Tests the WebSocket connect path against a scripted local server. It covers the URL and
 * handshake header builders and connect_ws, which upgrades the HTTP request and runs the initial
 * sync. The same socket is then handed to the live event stream, and the tests also cover the
 * errors that stop a connection before or during the handshake. A stream that broke or sent no
 * account list still yields a connection, with its fault attached beside the state. Each
 * WsScriptServer plays a JSON script of steps, and the tests check the events it recorded.
 */
#include "dxtrade/stream/ws.hpp"

#include "fakes/ws_script_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>

using namespace tolvane;
using namespace tolvane::dxtrade;
using tolvane::testing::WsScriptServer;
using Json = nlohmann::json;
using std::chrono::milliseconds;

namespace {

// The path and query expected after every base. It is compared literally, so any change to the
// query that ws_stream_url appends must be made here too.
const std::string connector_query =
    "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new&guest-mode=false";

// Sent by the fake server after a numeric prefix, and expected back unchanged as the connection's
// tracking_id.
const std::string tracking = "0f0e0d0c-0b0a-0908-0706-050403020100";
// A minimal ACCOUNTS envelope with one current paper account, A1: enough to end the sync's first
// phase.
const std::string accounts = R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":"A1","paperMoney":true},"availableAccounts":[{"id":"A1","paperMoney":true}]}})";

// Waits short enough for fast tests. The 100 ms settle is well below the 0.4 s sleep in the live
// test, so that test's ACCOUNT_SWITCHED frame arrives after the sync has ended and is read by the
// live stream instead.
Timings short_timings() {
    Timings t;
    t.ws_connect_timeout = milliseconds(3000);
    t.sync_read_timeout = milliseconds(100);
    t.sync_accounts_deadline = milliseconds(2000);
    t.sync_settle = milliseconds(100);
    t.live_read_timeout = milliseconds(100);
    return t;
}

// An http base on loopback; ws_stream_url turns its scheme into ws.
std::string base_of(const WsScriptServer& server) { return "http://127.0.0.1:" + std::to_string(server.port()); }

}  // namespace

// Only http and https are rewritten, to ws and wss. Any other scheme, or none, passes through with
// the query appended.
TEST(WsStreamUrl, SchemesRewrittenAndHostTakenAsGiven) {
    EXPECT_EQ(ws_stream_url("http://dx.example:8080"), "ws://dx.example:8080" + connector_query);
    EXPECT_EQ(ws_stream_url("https://dx.example"), "wss://dx.example" + connector_query);
    EXPECT_EQ(ws_stream_url("dx.example:8080"), "dx.example:8080" + connector_query);
    EXPECT_EQ(ws_stream_url("ftp://dx.example"), "ftp://dx.example" + connector_query);

    // Host keeps only the authority: the scheme goes, a port stays, and a path such as /trade/app
    // is dropped. Origin is the base exactly as given.
    const std::pair<const char*, const char*> hosts[] = {
        {"http://dx.example", "dx.example"},
        {"https://dx.example:8443/trade/app", "dx.example:8443"},
        {"dx.example:8080", "dx.example:8080"},
    };
    for (const auto& [base, host] : hosts) {
        const auto headers = ws_handshake_headers(base, "c=1");
        // Seven headers in a fixed order; the Cookie at index 1 is checked in the next test.
        ASSERT_EQ(headers.size(), 7u);
        EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{"Host", host}));
        EXPECT_EQ(headers[2], (std::pair<std::string, std::string>{"Origin", base}));
    }
}

TEST(WsConnect, HandshakeThenSyncThenLiveStreamOverOneSocket) {
    // The account list comes at once, then 0.4 s of silence outlasts the settle, so the switch is
    // left for the live stream. wait_close keeps the server up until the client closes.
    WsScriptServer server(Json::array({
        Json{{"text", "36|" + tracking + "|" + accounts}},
        Json{{"sleep", 0.4}},
        Json{{"text", R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"A2"}})"}},
        Json{{"wait_close", true}},
    }));
    const auto timings = short_timings();
    auto connection = connect_ws(base_of(server), "JSESSIONID=s1; dx=2", timings);
    ASSERT_TRUE(connection) << connection.error().display();
    EXPECT_EQ(connection->tracking_id, tracking);
    // Status and current account come from the sync that connect_ws ran on the upgraded socket.
    EXPECT_EQ(connection->state.status, "Connected");
    ASSERT_TRUE(connection->state.current_account);
    EXPECT_EQ(connection->state.current_account->id, "A1");

    // The first recorded event is the upgrade request.
    const auto request = server.events().at(0);
    EXPECT_EQ(request["path"], connector_query);
    const Json expected_headers = Json::array({
        Json::array({"Host", "127.0.0.1:" + std::to_string(server.port())}),
        Json::array({"Cookie", "JSESSIONID=s1; dx=2"}),
        Json::array({"Origin", base_of(server)}),
        Json::array({"Connection", "Upgrade"}),
        Json::array({"Upgrade", "websocket"}),
        Json::array({"Sec-WebSocket-Version", "13"}),
    });
    // The first six headers are compared in order. The key at index 6 differs on each run, so only
    // its name is checked.
    for (std::size_t i = 0; i < expected_headers.size(); ++i) EXPECT_EQ(request["headers"][i], expected_headers[i]);
    EXPECT_EQ(request["headers"][6][0], "Sec-WebSocket-Key");

    // The live stream on the same socket: quiet ticks, then the switch.
    auto starter = make_dx_event_stream_starter(std::move(connection->socket), timings);
    // Starts the feeder thread, which reads the socket and sends events to the receiver.
    auto stream = starter();
    ASSERT_TRUE(stream);
    // However the test ends, the feeder is joined once the receiver has gone.
    struct JoinFeeder {
        // Refers to the stream declared just above, so it must not outlive it.
        EventStream& stream;
        // The receiver is dropped before the join, because the feeder only stops once a send
        // fails. Joining first would wait on a thread that keeps ticking Idle.
        ~JoinFeeder() {
            { auto gone = std::move(stream.receiver); }
            if (stream.feeder.joinable()) stream.feeder.join();
        }
    } join_feeder{*stream};
    bool switched = false;
    int idles = 0;
    // With a 100 ms live read time-out, each silent read yields Idle. Whatever is left of the
    // server's 0.4 s sleep gives at least one tick before the switch.
    while (!switched) {
        auto received = stream->receiver.recv_timeout(milliseconds(3000));
        ASSERT_EQ(received.status, RecvStatus::Value);
        if (std::holds_alternative<event::Idle>(*received.value)) {
            ++idles;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<event::AccountSwitched>(*received.value));
        EXPECT_EQ(std::get<event::AccountSwitched>(*received.value).account_id, "A2");
        switched = true;
    }
    EXPECT_GE(idles, 1);

    // Dropping the receiver ends the reader at its next send, with a close without status.
    { auto gone = std::move(stream->receiver); }
    // Waits until the server has recorded a recv event, then returns everything recorded so far.
    const auto events = server.wait_for([](const Json& e) { return e["event"] == "recv"; });
    bool closed = false;
    for (const auto& e : events)
        if (e["event"] == "recv") closed = e["type"] == "close" && e["code"] == 0;
    EXPECT_TRUE(closed);
}

TEST(WsConnect, ErrorsBeforeOrDuringTheHandshake) {
    const auto timings = short_timings();
    {
        // The server answers the upgrade with 403; each layer adds its prefix to the error text.
        WsScriptServer server(Json::array({Json{{"status", 403}}}));
        const auto connection = connect_ws(base_of(server), "c=1", timings);
        ASSERT_FALSE(connection);
        EXPECT_EQ(connection.error().display(), "WebSocket error: HTTP error: 403 Forbidden");
    }
    {
        WsScriptServer server(Json::array());
        // A CR LF in the cookie is refused while the request is built. The 100 ms sleep gives any
        // stray connection time to show up as a server event.
        const auto connection = connect_ws(base_of(server), "c=1\r\nX-Injected: 1", timings);
        ASSERT_FALSE(connection);
        EXPECT_EQ(connection.error().display(),
                  "WebSocket error: Failed to build WS request: invalid HTTP header value for Cookie");
        std::this_thread::sleep_for(milliseconds(100));
        EXPECT_TRUE(server.events().empty());
    }
    {
        // A bare host and port is not rewritten, so there is no ws or wss scheme to connect with.
        WsScriptServer server(Json::array());
        // A bare host fails with the WebSocket kind before reaching the server.
        const auto connection = connect_ws("localhost:" + std::to_string(server.port()), "c=1", timings);
        ASSERT_FALSE(connection);
        EXPECT_EQ(connection.error().kind(), BrokerError::Kind::WebSocket);
        EXPECT_TRUE(server.events().empty());
    }
}

// connect_ws succeeds in each case here. Whatever went wrong after the handshake is reported in
// sync_fault, and the state is kept.
TEST(WsConnect, StreamThatBrokeOrSentNoAccountListIsConnectedWithItsFault) {
    // The client's own reading of a real socket: a reset and an end without a close
    // message are read errors, not a close message.
    struct Case {
        const char* name;
        Json script;
        // Compared as a prefix, so system-worded endings such as the reset's IO text need not
        // match.
        const char* fault;  // how its text begins; nullptr: none
    };
    // The tracking id followed by the account list, in one frame.
    const Json accounts_step{{"text", "36|" + tracking + "|" + accounts}};
    const Case cases[] = {
        // The rest is the system's own text for the reset.
        {"reset after the account list", Json::array({accounts_step, Json{{"reset", true}}}),
         "WebSocket error: IO error: "},
        {"end after the account list", Json::array({accounts_step, Json{{"drop", true}}}),
         "WebSocket error: WebSocket protocol error: Connection reset without closing handshake"},
        {"close without an account list",
         Json::array({Json{{"text", "36|" + tracking}}, Json{{"close", 1000}}}),
         "WebSocket error: No account list arrived on the stream"},
        // Before the settle after it is over: what follows the list never came.
        {"close after the account list", Json::array({accounts_step, Json{{"close", 1000}}}),
         "WebSocket error: The server closed the stream before the account's data was complete"},
    };
    // Each case gets its own server and a fresh connection.
    for (const auto& c : cases) {
        WsScriptServer server(c.script);
        const auto connection = connect_ws(base_of(server), "c=1", short_timings());
        ASSERT_TRUE(connection) << c.name << ": " << connection.error().display();
        EXPECT_EQ(connection->tracking_id, tracking) << c.name;
        // Only the case that ends with the settle has no fault, so no fault text is given for it.
        EXPECT_EQ(connection->sync_fault.has_value(), c.fault != nullptr) << c.name;
        if (c.fault && connection->sync_fault) {
            EXPECT_TRUE(connection->sync_fault->display().starts_with(c.fault))
                << c.name << ": " << connection->sync_fault->display();
        }
        // Only scripts whose last step is a close expect an answer from the client.
        if (c.script.back().contains("close")) {
            // The server's close (code 1000) is answered by a close without a status code.
            const auto is_answer = [](const Json& e) { return e["event"] == "close-answer"; };
            const auto events = server.wait_for(is_answer);
            const auto answer = std::find_if(events.begin(), events.end(), is_answer);
            ASSERT_NE(answer, events.end()) << c.name;
            // A code of 0 is the server's record of a close frame carrying no status.
            EXPECT_EQ((*answer)["code"], 0) << c.name;
        }
    }
}
