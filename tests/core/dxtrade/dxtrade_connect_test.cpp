/*
 * Tests finish_connect, which takes a logged-in session and a first stream with its state. It
 * switches the account over HTTP, drains that stream, and reopens a new one through the opener
 * with the switch cookies when the target account differs. It then writes the default stock route
 * and returns a broker connection. The fake socket plays back scripted reads and records sends,
 * read timeouts and a client close in a shared log, which the fixture keeps after the socket has
 * been handed over. The fixture's opener records each cookie header and returns a second fake
 * stream with reopened_state and reopened_fault. Later tests cover trim_base_url and the
 * credential lookup of dxtrade_connect.
 */
#include "dxtrade/dxtrade_connect.hpp"

#include "core/diagnostics_capture.hpp"
#include "core/platform/http_fake_agent.hpp"
#include "core/platform/http_test_server.hpp"
#include "dxtrade/rest/rest_broker.hpp"

#include <gtest/gtest.h>

#include <deque>

using namespace tolvane;
using namespace tolvane::dxtrade;
using tolvane::testing::FakeHttpAgent;

namespace {

// A WebSocket that plays back scripted reads and records what is sent.
struct FakeSocketLog {
    // Each text sent while the socket was open; a send after a close returns AlreadyClosed and is
    // not recorded.
    std::vector<std::string> sent;
    // Every read timeout set, in call order; one test expects the drain read timeout followed by
    // the sync read timeout.
    std::vector<std::chrono::milliseconds> timeouts;
    // Set only by send_close_without_status, so it shows that the client itself dropped the
    // stream, as happens before a reopen.
    bool closed_by_client = false;
};

class FakeWebSocket : public platform::WebSocket {
public:
    FakeWebSocket(std::shared_ptr<FakeSocketLog> log, std::deque<platform::WsRead> reads)
        : log_(std::move(log)), reads_(std::move(reads)) {}

    // After a scripted Close or a client close, every read is an AlreadyClosed error; an exhausted
    // script yields Timeout reads without end instead of an error.
    platform::WsRead read() override {
        if (closed_) return {platform::WsRead::Kind::Error, {}, {platform::WsError::Kind::AlreadyClosed, "closed"}};
        if (reads_.empty()) return {platform::WsRead::Kind::Timeout, {}, {}};
        auto next = std::move(reads_.front());
        reads_.pop_front();
        // The flag is set after the Close is taken, so that Close still reaches the caller once
        // before reads start failing.
        if (next.kind == platform::WsRead::Kind::Close) closed_ = true;
        return next;
    }
    std::expected<void, platform::WsError> send_text(std::string_view text) override {
        if (closed_)
            return std::unexpected(platform::WsError{platform::WsError::Kind::AlreadyClosed,
                                                     "Trying to work with closed connection"});
        log_->sent.emplace_back(text);
        return {};
    }
    void send_close_without_status() override {
        log_->closed_by_client = true;
        closed_ = true;
    }
    // Only logged; the fake never waits, so a timeout read returns at once.
    void set_read_timeout(std::chrono::milliseconds timeout) override { log_->timeouts.push_back(timeout); }

private:
    std::shared_ptr<FakeSocketLog> log_;
    std::deque<platform::WsRead> reads_;
    bool closed_ = false;
};

platform::WsRead text(std::string data) { return {platform::WsRead::Kind::Text, std::move(data), {}}; }
platform::WsRead close_message() { return {platform::WsRead::Kind::Close, {}, {}}; }

// paper stays tri-state so that nullopt can reach the guard's paperMoney=None message, separate
// from an explicit false.
AccountInfo account(std::string id, std::optional<bool> paper) {
    AccountInfo info;
    info.id = std::move(id);
    info.paper = paper;
    return info;
}

// A given current account is also the only entry in accounts. With nullopt the state has no
// accounts at all, which is the unknown-account case of the guard.
BrokerState state_with(std::optional<AccountInfo> current, std::vector<std::string> destinations = {}) {
    BrokerState state;
    if (current) state.accounts.push_back(*current);
    state.current_account = std::move(current);
    state.short_locate_destinations = std::move(destinations);
    return state;
}

// Zero pauses and a 60 ms drain read in 5 ms slices keep the tests quick; sync_read_timeout keeps
// its default, which one test expects as the second timeout set.
Timings short_timings() {
    Timings t;
    t.switch_pause = std::chrono::milliseconds(0);
    t.drain_duration = std::chrono::milliseconds(60);
    t.drain_read_timeout = std::chrono::milliseconds(5);
    t.after_settings_write = std::chrono::milliseconds(0);
    return t;
}

struct ConnectFixture : ::testing::Test {
    std::shared_ptr<FakeHttpAgent> agent = std::make_shared<FakeHttpAgent>();
    // Both logs outlive the sockets that finish_connect takes over, so tests can inspect them
    // after the call returns.
    std::shared_ptr<FakeSocketLog> first_log = std::make_shared<FakeSocketLog>();
    std::shared_ptr<FakeSocketLog> second_log = std::make_shared<FakeSocketLog>();
    // One entry per opener call, holding the cookie header it was given.
    std::vector<std::string> reopen_cookies;
    // State reported by each reopened stream; left empty it becomes a default BrokerState with no
    // current account.
    std::optional<BrokerState> reopened_state;
    // Fault attached to every reopened connection, copied at each opener call.
    std::optional<BrokerError> reopened_fault;
    Timings timings = short_timings();
    std::string err;

    // Fixed base URL, token and a single sid cookie; configured is the target account, and nullopt
    // leaves the choice to the stream's current account.
    LoggedInSession session(std::optional<std::string> configured, bool allow_live = false) {
        LoggedInSession s;
        s.agent = agent;
        s.base_url = "https://dx.test";
        s.csrf_token = "tok";
        s.jar = {{"sid", "1"}};
        s.configured_account = std::move(configured);
        s.allow_live = allow_live;
        return s;
    }
    // Builds the first connection with tracking id first-tracking; fault marks a failure already
    // met by that stream, which the connect reports unless a reopened stream replaces it.
    WsConnection stream(BrokerState state, std::deque<platform::WsRead> reads = {},
                        std::optional<BrokerError> fault = std::nullopt) {
        return {std::move(state), "first-tracking", std::make_unique<FakeWebSocket>(first_log, std::move(reads)),
                std::move(fault), {}};
    }
    // Captures this, so the fixture must outlive the opener; every reopen in one test logs into
    // the same second_log.
    StreamOpener opener() {
        return [this](std::string_view, std::string_view cookie) -> Result<WsConnection> {
            reopen_cookies.emplace_back(cookie);
            return WsConnection{reopened_state.value_or(BrokerState{}), "second-tracking",
                                std::make_unique<FakeWebSocket>(second_log, std::deque<platform::WsRead>{}),
                                reopened_fault, {}};
        };
    }
    // Throws std::bad_cast if the connection holds another broker type.
    static const DxTradeBroker& broker_of(const BrokerConnection& c) {
        return dynamic_cast<const DxTradeBroker&>(*c.broker);
    }
};

}  // namespace

// With no configured account the current one is the target. The guard rejects an account whose
// paper flag is not true unless allow_live is set, and with no account it names it unknown.
TEST_F(ConnectFixture, LiveAccountGuard) {
    struct Case {
        std::optional<AccountInfo> current;
        bool allow_live;
        std::optional<std::string> error;
    };
    const std::string tail = ". Set allow_live = true to trade on live accounts.";
    const std::vector<Case> cases{
        {std::nullopt, false, "live account guard: account unknown is not a paper account (paperMoney=None)" + tail},
        {account("A1", true), false, std::nullopt},
        {account("A1", false), false, "live account guard: account A1 is not a paper account (paperMoney=Some(false))" + tail},
        {account("A1", std::nullopt), false, "live account guard: account A1 is not a paper account (paperMoney=None)" + tail},
        {account("A1", false), true, std::nullopt},
        {std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        tolvane::testing::CapturedDiagnostics diagnostics;
        // A fresh first stream is built for each case, but the agent and its request list are
        // shared across all six.
        auto result = finish_connect(session(std::nullopt, c.allow_live), stream(state_with(c.current)), opener(), timings);
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().display(), *c.error);
        } else {
            ASSERT_TRUE(result.has_value()) << result.error().display();
        }
    }
    // Without any account there is no switch and no route write.
    for (const auto& request : agent->requests()) EXPECT_EQ(request.url.find("/api/users/settings"), std::string::npos);
}

// The target is already current: the switch is still sent over HTTP, but the drained stream is
// kept and no reopen happens.
TEST_F(ConnectFixture, SameAccountSwitchesDrainsAndKeepsTheStream) {
    auto state = state_with(account("A1", true));
    // An empty value under the route key counts as a route, so no SAVE_USER_SETTINGS is sent on
    // the stream.
    state.user_settings["DEFAULT_ORDER_ROUTE_A1 STOCK"] = "";
    tolvane::testing::CapturedDiagnostics diagnostics;
    auto result = finish_connect(session("A1"),
                                 stream(std::move(state), {text("1|X"), text(R"(20|{"type":"HEARTBEAT"})")}),
                                 opener(), timings);
    err = diagnostics.take();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(err,
              "[connect] Account switch: target=A1, current=Some(\"A1\"), needs_new_ws=false\n"
              "[connect] Pre-drain short locate: 0 destinations, 0 requests\n"
              "[connect] Post-drain short locate: 0 destinations, 0 requests\n"
              "[connect] Final short locate: 0 destinations, 0 requests\n");
    // Only the switch request: the route was present, so the REST settings endpoint is never used.
    ASSERT_EQ(agent->requests().size(), 1u);
    EXPECT_EQ(agent->requests()[0].url, "https://dx.test/api/accounts/switch?accountId=A1");
    EXPECT_TRUE(reopen_cookies.empty());
    EXPECT_TRUE(first_log->sent.empty());  // the route was there, even empty
    // The drain read timeout is set first and the sync read timeout after it, both on the first
    // stream.
    EXPECT_EQ(first_log->timeouts, (std::vector<std::chrono::milliseconds>{timings.drain_read_timeout, timings.sync_read_timeout}));
    EXPECT_EQ(broker_of(*result).tracking_id(), "first-tracking");
    EXPECT_EQ(broker_of(*result).selected_account(), "A1");
}

// The switch reply's cookie acct=new comes before the session's sid in the reopen header. The
// destinations saved from the first stream replace the empty list of the reopened handshake.
TEST_F(ConnectFixture, OtherAccountReopensWithTheSwitchCookiesAndKeepsShortLocates) {
    agent->push(FakeHttpAgent::reply(200, "", {"acct=new"}));
    reopened_state = state_with(account("B2", true));
    tolvane::testing::CapturedDiagnostics diagnostics;
    auto result = finish_connect(session("B2"), stream(state_with(account("A1", true), {"LOC1", "LOC2"})), opener(), timings);
    err = diagnostics.take();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_NE(err.find("needs_new_ws=true"), std::string::npos);
    EXPECT_NE(err.find("[connect] Saved 2 destinations and 0 locates before new WS\n"
                       "[connect] New WS handshake: 0 destinations, 0 requests\n"
                       "[connect] Final short locate: 2 destinations, 0 requests\n"),
              std::string::npos)
        << err;
    // The first stream is closed from the client side before the reopen.
    EXPECT_TRUE(first_log->closed_by_client);
    EXPECT_EQ(reopen_cookies, std::vector<std::string>{"acct=new; sid=1"});
    EXPECT_EQ(result->state.short_locate_destinations, (std::vector<std::string>{"LOC1", "LOC2"}));
    EXPECT_EQ(result->state.current_account_id(), "B2");
    EXPECT_EQ(broker_of(*result).tracking_id(), "second-tracking");
    // No route known: SMART goes out on the new stream.
    EXPECT_EQ(second_log->sent,
              std::vector<std::string>{R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_B2 STOCK":"SMART"}},"type":"SAVE_USER_SETTINGS"})"});
    EXPECT_EQ(broker_of(*result).default_stock_route(), "SMART");
}

// The route exists only in default_routes, not under the user settings key, so it is written on
// the stream with its own value instead of SMART.
TEST_F(ConnectFixture, RouteOfTheTargetIsWrittenAndKept) {
    auto state = state_with(account("A1", true));
    state.default_routes["A1"]["STOCK"] = "NSDQ";
    tolvane::testing::CapturedDiagnostics diagnostics;
    auto result = finish_connect(session("A1"), stream(std::move(state)), opener(), timings);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(first_log->sent,
              std::vector<std::string>{R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_A1 STOCK":"NSDQ"}},"type":"SAVE_USER_SETTINGS"})"});
    EXPECT_EQ(broker_of(*result).default_stock_route(), "NSDQ");
}

TEST_F(ConnectFixture, ClosedStreamFallsBackToRest) {
    // Replies are used in order: first the switch, then the settings PUT.
    agent->push(FakeHttpAgent::reply(200, ""));  // the switch
    agent->push(FakeHttpAgent::reply(403, "no", {}, "https://dx.test/api/users/settings"));
    tolvane::testing::CapturedDiagnostics diagnostics;
    // The scripted Close leaves the stream closed, so the route write falls back to a REST PUT
    // whose 403 only logs a warning.
    auto result = finish_connect(session("A1"), stream(state_with(account("A1", true)), {close_message()}), opener(), timings);
    err = diagnostics.take();
    ASSERT_TRUE(result.has_value());
    const auto requests = agent->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, platform::HttpMethod::Put);
    EXPECT_EQ(requests[1].url, "https://dx.test/api/users/settings");
    EXPECT_EQ(requests[1].headers, (platform::HeaderList{{"Content-Type", "application/json; charset=UTF-8"},
                                                          {"X-CSRF-Token", "tok"},
                                                          {"Cookie", "sid=1"}}));
    EXPECT_EQ(requests[1].body, R"({"settings":{"DEFAULT_ORDER_ROUTE_A1 STOCK":"SMART"}})");
    EXPECT_NE(err.find("[connect] WARNING: Could not set default stock route via REST: "
                       "https://dx.test/api/users/settings: status code 403\n"),
              std::string::npos);
    // The broker still reports SMART even though the REST write was refused.
    EXPECT_EQ(broker_of(*result).default_stock_route(), "SMART");
}

TEST_F(ConnectFixture, SwitchTransportFailureEndsTheConnect) {
    // A transport failure of the switch request ends the connect with an HTTP error that carries
    // its message.
    agent->push(FakeHttpAgent::transport("https://dx.test/api/accounts/switch: Connection refused"));
    tolvane::testing::CapturedDiagnostics diagnostics;
    auto result = finish_connect(session("A1"), stream(state_with(account("A1", true))), opener(), timings);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "HTTP error: https://dx.test/api/accounts/switch: Connection refused");
}

// The drain logs its end reason each time. A kept stream fails the connect for a refused oversized
// message, a read error or a close inside an unfinished envelope. A reopened stream fails it only
// for a refused message.
TEST_F(ConnectFixture, DrainFailsTheConnectForAMessageItLostOrAStreamThatBroke) {
    // Builds an error read from a kind and a detail through make_ws_error.
    const auto read_error = [](platform::WsError::Kind kind, const char* detail) {
        platform::WsRead read{platform::WsRead::Kind::Error, {}, {}};
        read.error = platform::make_ws_error(kind, detail);
        return read;
    };
    const char* refused = "WebSocket error: Space limit exceeded: Message too long";
    const char* reset = "WebSocket error: IO error: Connection reset by peer (os error 104)";
    const char* cut = "WebSocket error: The stream ended inside a message: its rest never arrived";
    struct Case {
        const char* name;
        std::deque<platform::WsRead> reads;
        // nullptr: the connect goes on. A stream that is replaced matters only when
        // it lost a message for its size.
        const char* error_when_kept;
        const char* error_when_reopened;
        const char* line;
    };
    const Case cases[] = {
        {"refused", {text("1|X"), read_error(platform::WsError::Kind::Capacity, "Message too long")}, refused, refused,
         "[ws] Drain after the account switch ended: a message was refused: Space limit exceeded: Message too long\n"},
        {"reset", {text("1|X"), read_error(platform::WsError::Kind::Io, "Connection reset by peer (os error 104)")}, reset,
         nullptr,
         "[ws] Drain after the account switch ended: read error: IO error: Connection reset by peer (os error 104)\n"},
        {"closed", {text("1|X"), close_message()}, nullptr, nullptr,
         "[ws] Drain after the account switch ended: the server sent a close message\n"},
        {"closed_inside_an_envelope", {text("40|{\"type\":\"POSITIONS\",\"body\":["), close_message()}, cut, nullptr,
         "[ws] Drain after the account switch ended: the server sent a close message\n"},
    };
    for (const auto& c : cases) {
        // Both same-account (the drained stream is kept) and another account (reopened).
        for (const char* target : {"A1", "B2"}) {
            // Debug is switched on for each pass while the drain lines are searched for.
            tolvane::testing::DebugSwitch debug(true);
            tolvane::testing::CapturedDiagnostics diagnostics;
            // Reset on every pass so a reopen to B2 reports B2 as its current account.
            reopened_state = state_with(account("B2", true));
            auto result = finish_connect(session(target), stream(state_with(account("A1", true)), c.reads), opener(),
                                         timings);
            err = diagnostics.take();
            EXPECT_NE(err.find(c.line), std::string::npos) << c.name << " " << target << "\n" << err;
            // A1 is the current account, so that target keeps the drained stream, while B2
            // reopens.
            const char* error = std::string_view(target) == "A1" ? c.error_when_kept : c.error_when_reopened;
            if (error) {
                ASSERT_FALSE(result.has_value()) << c.name << " " << target;
                EXPECT_EQ(result.error().kind(), BrokerError::Kind::WebSocket);
                EXPECT_EQ(result.error().display(), error);
                // A failed drain ends the connect before any post-drain step is logged.
                EXPECT_EQ(err.find("Post-drain"), std::string::npos) << c.name << " " << target;
            } else {
                EXPECT_TRUE(result.has_value()) << c.name << " " << target << ": " << result.error().display();
            }
        }
    }
    // The refused case fails on B2 before reopening, so only three of the four B2 runs reopen.
    EXPECT_EQ(reopen_cookies.size(), 3u) << "only the streams that were not refused are reopened";
}

// A fault on the first stream ends the connect before the live guard only while that stream
// supplies the snapshot. Once a switch to another account reopens the stream, the first fault is
// ignored and only the reopened stream's own fault counts.
TEST_F(ConnectFixture, FaultOfTheStreamThatGivesTheSnapshotEndsTheConnectBeforeTheGuard) {
    const BrokerError reset = BrokerError::websocket("IO error: Connection reset by peer (os error 104)");
    const BrokerError no_list = BrokerError::websocket("No account list arrived on the stream");
    struct Case {
        const char* name;
        std::optional<std::string> configured;
        std::optional<AccountInfo> current;  // of the first stream
        std::optional<BrokerError> first_fault;
        std::optional<BrokerError> reopened_fault;
        std::optional<BrokerError> error;  // none: the connect succeeds
        std::size_t switches;
        std::size_t reopens;
    };
    const Case cases[] = {
        // The first stream stays the snapshot: it fails before any switch is sent.
        {"no list, no target", std::nullopt, std::nullopt, no_list, std::nullopt, no_list, 0, 0},
        {"broke, current target", std::nullopt, account("A1", true), reset, std::nullopt, reset, 0, 0},
        {"broke, configured current", "A1", account("A1", true), reset, std::nullopt, reset, 0, 0},
        // A reopened stream replaces it, and only its own synchronisation counts.
        {"no list, then reopened", "B2", std::nullopt, no_list, std::nullopt, std::nullopt, 1, 1},
        {"broke, then reopened", "B2", account("A1", true), reset, std::nullopt, std::nullopt, 1, 1},
        {"reopened without a list", "B2", account("A1", true), std::nullopt, no_list, no_list, 1, 1},
        {"reopened and broke", "B2", std::nullopt, no_list, reset, reset, 1, 1},
    };
    for (const auto& c : cases) {
        for (const bool allow_live : {false, true}) {
            // Fresh agent and cookie list on each pass, so request and reopen counts belong to one
            // case.
            agent = std::make_shared<FakeHttpAgent>();
            reopen_cookies.clear();
            reopened_state = state_with(account("B2", true));
            reopened_fault = c.reopened_fault;
            tolvane::testing::CapturedDiagnostics diagnostics;
            auto result =
                finish_connect(session(c.configured, allow_live), stream(state_with(c.current), {}, c.first_fault),
                               opener(), timings);
            err = diagnostics.take();
            const std::string name = std::string(c.name) + (allow_live ? ", allow_live" : "");
            if (c.error) {
                ASSERT_FALSE(result.has_value()) << name;
                EXPECT_EQ(result.error().kind(), BrokerError::Kind::WebSocket) << name;
                EXPECT_EQ(result.error().display(), c.error->display()) << name;
                // A failed connect never reaches the handshake log of a new stream.
                EXPECT_EQ(err.find("New WS handshake"), std::string::npos) << name << "\n" << err;
            } else {
                ASSERT_TRUE(result.has_value()) << name << ": " << result.error().display();
                EXPECT_EQ(result->state.current_account_id(), "B2") << name;
            }
            // Requests equal switches: with a reopened stream open, the route goes out over the
            // WebSocket and not over REST.
            EXPECT_EQ(agent->requests().size(), c.switches) << name;
            EXPECT_EQ(reopen_cookies.size(), c.reopens) << name;
            // With no switch sent, the connect fails without logging anything.
            if (c.switches == 0) {
                EXPECT_EQ(err, "") << name;
            }
        }
    }
}

// Every trailing slash is removed, not just one; a path is kept, and a URL without a slash is
// unchanged.
TEST(ConnectBaseUrl, EveryTrailingSlashIsRemoved) {
    EXPECT_EQ(trim_base_url("https://dx.test//"), "https://dx.test");
    EXPECT_EQ(trim_base_url("https://dx.test/path/"), "https://dx.test/path");
    EXPECT_EQ(trim_base_url("https://dx.test"), "https://dx.test");
}

namespace {

// Only a username lookup can succeed, and only when has_username is set; every other lookup fails.
// Each requested name is recorded in order.
class ScriptedStore : public CredentialStore {
public:
    explicit ScriptedStore(bool has_username) : has_username_(has_username) {}
    std::expected<void, std::string> set_password(std::string_view, std::string_view) override { return {}; }
    std::expected<std::string, std::string> get_password(std::string_view user) override {
        asked.emplace_back(user);
        if (user == "username" && has_username_) return std::string("trader");
        return std::unexpected(std::string("No matching entry found in secure storage"));
    }
    std::vector<std::string> asked;

private:
    bool has_username_;
};

}  // namespace

// A live test server stands behind the base URL so any request would be seen. Lookups go username
// then password, and the first missing one ends the connect with a config error.
TEST(DxtradeConnect, MissingCredentialsFailBeforeAnyRequest) {
    tolvane::testing::HttpTestServer server([](const tolvane::testing::SeenRequest&) {
        return tolvane::testing::http_response(200, "");
    });
    Config config;
    config.broker.base_url = server.url("/");
    for (const bool has_username : {false, true}) {
        ScriptedStore store(has_username);
        auto result = dxtrade_connect(config, store, short_timings());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().display(), std::string("config error: Failed to load ") +
                                                (has_username ? "password" : "username") +
                                                " from keyring: No matching entry found in secure storage");
        const std::vector<std::string> asked =
            has_username ? std::vector<std::string>{"username", "password"} : std::vector<std::string>{"username"};
        EXPECT_EQ(store.asked, asked);
    }
    // Neither pass sent a request, because the credentials failed first.
    EXPECT_TRUE(server.requests().empty());
}
