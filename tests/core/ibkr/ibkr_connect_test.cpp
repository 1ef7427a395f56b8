/*
 * Tests connecting to the gateway: the client id chosen per attempt, the failure message and its
 * hint, and how ibkr_connect handles the initial snapshot requests for managed accounts,
 * positions, open orders and account summary. Each gateway test starts a TwsGatewayProcess with a
 * scenario name and a JSON script, connects with short timings, and then checks both the returned
 * error and the requests the gateway logged. The timings bound how long a failed connect may take.
 * The reply timeout ends a wait in silence, and the snapshot limit ends a wait whose answers keep
 * coming without an end marker.
 */
#include "ibkr/ibkr_connect.hpp"

#include "core/diagnostics_capture.hpp"
#include "support/ibkr_gateway.hpp"
#include "support/timing.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace tolvane;
using namespace tolvane::ibkr;
using namespace std::chrono_literals;
using tolvane::testing::CapturedDiagnostics;
using tolvane::testing::config_for;
using tolvane::testing::scheduling_slack;
using tolvane::testing::TwsGatewayProcess;

namespace {

// Three limits: the handshake, how long one reply may be silent (400 ms), and how long a whole
// snapshot answer may take (800 ms). The "within 400 ms" and "within 800 ms" texts expected below
// follow from these values, so change them together.
Timings short_replies() {
    Timings timings;
    timings.ibkr_handshake_timeout = 3000ms;
    timings.ibkr_reply_timeout = 400ms;
    timings.ibkr_snapshot_limit = 800ms;
    return timings;
}

}  // namespace

// When no id is configured the base is 2001, and the count of earlier connects is added to it. The
// sum wraps at 32 bits: 2147483647 + 1 gives the int minimum, and 0 + 4294967295 gives -1.
TEST(IbkrConnect, ClientIdIsTheBasePlusEarlierConnectsWrapping) {
    EXPECT_EQ(connect_client_id(std::nullopt, 0), 2001);
    EXPECT_EQ(connect_client_id(std::nullopt, 3), 2004);
    EXPECT_EQ(connect_client_id(7, 0), 7);
    EXPECT_EQ(connect_client_id(7, 2), 9);
    EXPECT_EQ(connect_client_id(2147483647, 1), -2147483647 - 1);
    EXPECT_EQ(connect_client_id(-1, 1), 0);
    EXPECT_EQ(connect_client_id(0, 4294967295u), -1);
}

// The message is a fixed prefix holding the address and client id, then the raw error text, then a
// hint. The refused flag selects the not-running hint, certain handshake failure texts select the
// rejected hint, and anything else gets no hint.
TEST(IbkrConnect, FailureTextHints) {
    const std::string rejected =
        " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
        "Check that TWS is running and API connections are enabled.";
    const std::string not_running = " \u2014 is TWS/Gateway running and accepting API connections?";
    struct Case {
        const char* text;
        bool refused;
        std::string hint;
    };
    // The row containing "Connection refused" with the flag false gets the rejected hint, and the
    // plain refusal texts with the flag false get none. The wording of the text never stands in
    // for the flag.
    const Case cases[] = {
        {"failed to fill whole buffer", false, rejected},
        {"connection reset by peer; Connection refused", false, rejected},
        {"the gateway answered the version exchange with [\"0\"] instead of a server version and a connection time",
         false, rejected},
        // A refusal is told by its code, in whatever language the system words it.
        {"Connection refused (os error 111)", true, not_running},
        {"Es konnte keine Verbindung hergestellt werden, da der Zielcomputer die Verbindung verweigerte. "
         "(os error 10061)",
         true, not_running},
        {"Connection refused (os error 111)", false, ""},
        {"No connection could be made because the target machine actively refused it. (os error 10061)", false, ""},
        {"timed out", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The tws::Error carries both the text and the refused flag, and connect_failure_text
        // reads each separately.
        EXPECT_EQ(connect_failure_text("127.0.0.1:4002", 2001, tws::Error{.message = c.text, .refused = c.refused}),
                  std::string("Failed to connect to TWS/Gateway at 127.0.0.1:4002 (client_id=2001): ") + c.text +
                      c.hint);
    }
}

TEST(IbkrConnectGateway, ManagedAccountsWithoutAnAnswerFailTheConnect) {
    // The handshake's own list is no answer to the request.
    TwsGatewayProcess gateway("happy", {{"fault", {{"kind", "silence"}, {"at", "started"}}}});
    // Timing starts before the connect, so the bound below covers the handshake plus the wait for
    // the account list.
    const auto started = std::chrono::steady_clock::now();
    auto connected = ibkr_connect(config_for(gateway), short_replies());
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().display(), "config error: No managed accounts returned by TWS");
    // The failure must come within one reply timeout; scheduling_slack absorbs scheduler lag on a
    // busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, short_replies().ibkr_reply_timeout + scheduling_slack);
}

// Each case gets exactly one snapshot request into trouble: no end marker, an error answer, a lost
// connection, or data that cannot be decoded. The connect must fail with that request's prefix and
// reason, within the snapshot limit, and write no log line of its own. Positions and summary must
// be cancelled once, and nothing may be requested after the failing request.
TEST(IbkrConnectGateway, ASnapshotRequestWithoutItsWholeAnswerFailsTheConnect) {
    // What counts for no request keeps nothing alive: connection notices, and
    // rows of the other account.
    const nlohmann::json other_position = {{"account", "DU7654321"}, {"conId", 4815747}, {"symbol", "NVDA"},
                                           {"position", "50"}, {"avgCost", "118.75"}};
    const nlohmann::json notice = {{"error", {-1, 2104, "Market data farm connection is OK:usfarm"}}};
    // After each stage, items keep arriving every 0.1 s, but none of them answers the pending
    // request, so the wait still ends in silence at 400 ms.
    const nlohmann::json chatter = {
        {{"after", "ready"}, {"every", 0.1}, {"item", notice}},
        {{"after", "positions"}, {"every", 0.1}, {"item", {{"position", other_position}}}},
        {{"after", "summary"}, {"every", 0.1}, {"item", {{"summary", {"DU7654321", "NetLiquidation", "1", "USD"}}}}}};
    // The account's own rows, again and again, and never the end marker: what a
    // stuck gateway looks like, since these requests are subscriptions.
    const nlohmann::json own_position = {{"account", "DU1234567"}, {"conId", 265598}, {"symbol", "AAPL"},
                                         {"position", "100"}, {"avgCost", "150"}};
    // These rows do answer the pending request, so the reply timer never runs out and only the 800
    // ms snapshot limit ends the wait.
    const nlohmann::json repeats = {
        {{"after", "positions"}, {"every", 0.1}, {"item", {{"position", own_position}}}},
        {{"after", "open_orders"},
         {"every", 0.1},
         {"item", {{"status", {{"orderId", 11}, {"status", "Submitted"}, {"filled", "0"}, {"remaining", "1"}}}}}},
        {{"after", "summary"}, {"every", 0.1}, {"item", {{"summary", {"DU1234567", "NetLiquidation", "1", "USD"}}}}}};
    // Both texts are built from the short_replies values: 400 for silence and 800 for a bounded
    // answer.
    const std::string silent = "no answer from the gateway within 400 ms";
    const std::string bounded = "no complete answer from the gateway within 800 ms";
    const std::string refused = "error 321: Error validating request";
    const nlohmann::json error_answer = {321, "Error validating request"};
    struct Case {
        const char* name;
        nlohmann::json script;
        std::string failure;      // the start of the connect's error text
        std::string reason_part;  // found in the rest of it
        const char* last_request;
        const char* cancel;  // the request's cancel, sent once
    };
    const Case cases[] = {
        {"positions never ended", {{"withhold_end", {"positions"}}, {"trickle", chatter}},
         "config error: Failed to fetch positions: ", silent, "positions", "cancel_positions"},
        {"open orders never ended", {{"withhold_end", {"open_orders"}}, {"trickle", chatter}},
         "config error: Failed to fetch open orders: ", silent, "open_orders", nullptr},
        {"summary never ended", {{"withhold_end", {"summary"}}, {"trickle", chatter}},
         "config error: Failed to fetch account summary: ", silent, "summary", "cancel_summary"},
        {"positions re-sent without end", {{"withhold_end", {"positions"}}, {"trickle", repeats}},
         "config error: Failed to fetch positions: ", bounded, "positions", "cancel_positions"},
        {"open orders re-sent without end", {{"withhold_end", {"open_orders"}}, {"trickle", repeats}},
         "config error: Failed to fetch open orders: ", bounded, "open_orders", nullptr},
        {"summary re-sent without end", {{"withhold_end", {"summary"}}, {"trickle", repeats}},
         "config error: Failed to fetch account summary: ", bounded, "summary", "cancel_summary"},
        // Positions and open orders carry no request id: their error answer
        // names no request, and the wait ends at the reply time-out, with the
        // gateway's word as the reason; status notices that follow change nothing.
        {"positions answered by an error", {{"errors", {{"positions", error_answer}}}, {"trickle", chatter}},
         "config error: Failed to fetch positions: ", refused, "positions", "cancel_positions"},
        {"open orders answered by an error", {{"errors", {{"open_orders", error_answer}}}, {"trickle", chatter}},
         "config error: Failed to fetch open orders: ", refused, "open_orders", nullptr},
        {"summary answered by an error", {{"errors", {{"summary", error_answer}}}},
         "config error: Failed to fetch account summary: ", refused, "summary", "cancel_summary"},
        {"summary with a gateway error naming no request",
         {{"withhold_end", {"summary"}},
          {"trickle", {{{"after", "positions"}, {"every", 0.1}, {"item", {{"error", {-1, 504, "Not connected"}}}}}}}},
         "config error: Failed to fetch account summary: ", "error 504: Not connected", "summary", "cancel_summary"},
        {"connection lost during the positions", {{"fault", {{"kind", "reset"}, {"at", "positions"}, {"after", 2}}}},
         "config error: Failed to fetch positions: ", "connection to the gateway lost: ", "positions", nullptr},
        {"an open order that cannot be decoded", {{"open_orders", {{{"raw", {"5", "x"}}}}}},
         "config error: Failed to fetch open orders: ", "could not decode ", "open_orders", nullptr},
    };
    // Each case gets its own capture and gateway process, so diagnostics and request logs from
    // earlier cases cannot leak in.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedDiagnostics captured;
        TwsGatewayProcess gateway("happy", c.script);
        const auto started = std::chrono::steady_clock::now();
        auto connected = ibkr_connect(config_for(gateway), short_replies());
        ASSERT_FALSE(connected);
        // The snapshot limit is the longest wait in short_replies, so it bounds every failure mode
        // here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, short_replies().ibkr_snapshot_limit + scheduling_slack);
        const std::string text = connected.error().display();
        EXPECT_TRUE(text.starts_with(c.failure)) << text;
        // The reason is searched for only after the prefix, so text inside the prefix cannot
        // satisfy the check.
        EXPECT_NE(text.find(c.reason_part, c.failure.size()), std::string::npos) << text;
        // Reported once, by the caller.
        EXPECT_EQ(captured.text().find("[ibkr] failed to fetch"), std::string::npos) << captured.text();
        // Open orders have no cancel in their rows, so for them this check is skipped.
        if (c.cancel) {
            EXPECT_EQ(gateway.wait_for_requests(c.cancel).size(), 1u);
        }
        // Nothing is asked after the failed request.
        std::vector<std::string> names;
        // Request names are kept in the order the gateway logged them, with cancels left out. The
        // last one must be the request that failed.
        for (const auto& event : gateway.events())
            if (event.value("event", "") == "request" && !event.value("name", "").starts_with("cancel_"))
                names.push_back(event.value("name", ""));
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.back(), c.last_request);
    }
}

// Answers that hold nothing usable still count as answers: the connect succeeds, no position,
// order or metrics state results, and no failure is logged.
TEST(IbkrConnectGateway, AnswersWithNothingInThemAreAnswers) {
    // A flat position, a position of the other account, no open orders, and a
    // summary whose only rows of the account are not numbers.
    const nlohmann::json script = {
        {"positions",
         {{{"account", "DU1234567"}, {"conId", 1}, {"symbol", "TSLA"}, {"position", "0"}, {"avgCost", "0"}},
          {{"account", "DU7654321"}, {"conId", 2}, {"symbol", "NVDA"}, {"position", "50"}, {"avgCost", "1"}}}},
        {"open_orders", nlohmann::json::array()},
        {"summary", {{"DU1234567", "AccountType", "INDIVIDUAL", ""}, {"DU7654321", "NetLiquidation", "5", "USD"}}},
    };
    CapturedDiagnostics captured;
    TwsGatewayProcess gateway("happy", script);
    auto connected = ibkr_connect(config_for(gateway), short_replies());
    ASSERT_TRUE(connected) << connected.error().display();
    EXPECT_TRUE(connected->state.positions.empty());
    EXPECT_TRUE(connected->state.orders.empty());
    // The account's own summary rows hold no numbers, and the other account's rows are ignored, so
    // there are no metrics at all rather than a set of empty ones.
    EXPECT_FALSE(connected->state.metrics);
    EXPECT_EQ(captured.text().find("[ibkr] failed"), std::string::npos) << captured.text();
}
