/*
 * Checks two pure helpers used when connecting to the gateway. The first derives a client id from
 * an optional base and a count of earlier connects. The second picks the hint that is added to a
 * connect error text.
 */
#include "ibkr/connect.hpp"

#include "core/diagnostics_capture.hpp"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::ibkr;

// Without a base the id starts at 2001, so three earlier connects give 2004. The sum wraps in 32
// bits: 2147483647 plus 1 becomes the lowest int, and 0 plus 4294967295 becomes -1.
TEST(IbkrConnect, ClientIdIsTheBasePlusEarlierConnectsWrapping) {
    EXPECT_EQ(connect_client_id(std::nullopt, 0), 2001);
    EXPECT_EQ(connect_client_id(std::nullopt, 3), 2004);
    EXPECT_EQ(connect_client_id(7, 0), 7);
    EXPECT_EQ(connect_client_id(7, 2), 9);
    EXPECT_EQ(connect_client_id(2147483647, 1), -2147483647 - 1);
    EXPECT_EQ(connect_client_id(-1, 1), 0);
    EXPECT_EQ(connect_client_id(0, 4294967295u), -1);
}

// The rejected hint wins when both kinds of text appear. Matching is case-sensitive, so a
// lower-case connection refused gets no hint and the error is used alone.
TEST(IbkrConnect, FailureTextHints) {
    const std::string rejected =
        " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
        "Check that TWS is running and API connections are enabled.";
    const std::string not_running = " \u2014 is TWS/Gateway running and accepting API connections?";
    const std::pair<const char*, std::string> cases[] = {
        {"failed to fill whole buffer", rejected},
        {"connection reset by peer; Connection refused", rejected},
        {"Connection refused (os error 111)", not_running},
        {"No connection could be made", not_running},
        {"connection refused", ""},
        {"timed out", ""},
    };
    for (const auto& [error, hint] : cases)
        EXPECT_EQ(connect_failure_text("127.0.0.1:4002", 2001, error),
                  std::string("Failed to connect to TWS/Gateway at 127.0.0.1:4002 (client_id=2001): ") + error + hint);
}
