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

Timings short_replies() {
    Timings timings;
    timings.ibkr_handshake_timeout = 3000ms;
    timings.ibkr_reply_timeout = 400ms;
    return timings;
}

}  // namespace

TEST(IbkrConnect, ClientIdIsTheBasePlusEarlierConnectsWrapping) {
    EXPECT_EQ(connect_client_id(std::nullopt, 0), 2001);
    EXPECT_EQ(connect_client_id(std::nullopt, 3), 2004);
    EXPECT_EQ(connect_client_id(7, 0), 7);
    EXPECT_EQ(connect_client_id(7, 2), 9);
    EXPECT_EQ(connect_client_id(2147483647, 1), -2147483647 - 1);
    EXPECT_EQ(connect_client_id(-1, 1), 0);
    EXPECT_EQ(connect_client_id(0, 4294967295u), -1);
}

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
        EXPECT_EQ(connect_failure_text("127.0.0.1:4002", 2001, tws::Error{.message = c.text, .refused = c.refused}),
                  std::string("Failed to connect to TWS/Gateway at 127.0.0.1:4002 (client_id=2001): ") + c.text +
                      c.hint);
    }
}

TEST(IbkrConnectGateway, ManagedAccountsWithoutAnAnswerFailTheConnect) {
    // The handshake's own list is no answer to the request.
    TwsGatewayProcess gateway("happy", {{"fault", {{"kind", "silence"}, {"at", "started"}}}});
    const auto started = std::chrono::steady_clock::now();
    auto connected = ibkr_connect(config_for(gateway), short_replies());
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().display(), "config error: No managed accounts returned by TWS");
    EXPECT_LT(std::chrono::steady_clock::now() - started, short_replies().ibkr_reply_timeout + scheduling_slack);
}

TEST(IbkrConnectGateway, AnswersThatNeverEndAreFetchFailures) {
    // Each answer goes out without its end marker; what follows counts for no
    // request: connection notices, and rows of the other account.
    const nlohmann::json other_position = {{"account", "DU7654321"}, {"conId", 4815747}, {"symbol", "NVDA"},
                                           {"position", "50"}, {"avgCost", "118.75"}};
    const nlohmann::json notice = {{"error", {-1, 2104, "Market data farm connection is OK:usfarm"}}};
    const nlohmann::json script = {
        {"withhold_end", {"positions", "open_orders", "summary"}},
        {"trickle",
         {{{"after", "ready"}, {"every", 0.1}, {"item", notice}},
          {{"after", "positions"}, {"every", 0.1}, {"item", {{"position", other_position}}}},
          {{"after", "summary"}, {"every", 0.1}, {"item", {{"summary", {"DU7654321", "NetLiquidation", "1", "USD"}}}}}}},
    };
    CapturedDiagnostics captured;
    TwsGatewayProcess gateway("happy", script);
    const auto started = std::chrono::steady_clock::now();
    auto connected = ibkr_connect(config_for(gateway), short_replies());
    ASSERT_TRUE(connected) << connected.error().display();
    // Each of the three answers gives up after its reply time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3 * short_replies().ibkr_reply_timeout + scheduling_slack);
    // Not the rows that came before the silence: a report of them would look complete.
    EXPECT_TRUE(connected->state.positions.empty());
    EXPECT_TRUE(connected->state.orders.empty());
    EXPECT_FALSE(connected->state.metrics);
    const std::string text = captured.text();
    EXPECT_NE(text.find("[ibkr] failed to fetch positions: no answer from the gateway within 400 ms\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[ibkr] failed to fetch open orders: no answer from the gateway within 400 ms\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(gateway.wait_for_requests("cancel_positions").size(), 1u);
    EXPECT_EQ(gateway.wait_for_requests("cancel_summary").size(), 1u);
}
