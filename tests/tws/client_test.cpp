/*
 * Tests the gateway client end to end against a scripted peer on a loopback connection. Each test
 * builds a GatewayPeer whose script plays the gateway side, connects a tws::Client to it, and
 * checks two things: what the client returns, and which frames the peer read. Promises carry the
 * peer's observations back to the test thread. They are read only after the client call returns or
 * its stream leaves scope, because some frames are only sent at that point. Handshake tests cover
 * version negotiation, failure texts and timing, and address parsing. Request tests cover streams,
 * end markers, unrelated messages interleaved with answers, and cancels.
 */
#include "tws/client.hpp"

#include "platform/os_error.hpp"
#include "support/loopback.hpp"
#include "support/timing.hpp"
#include "support/tws_fixtures.hpp"
#include "tws/gateway_peer.hpp"
#include "tws/socket_system.hpp"

#ifndef _WIN32
#include <netdb.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string_view>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tws::testing::Fields;
using tws::testing::GatewayPeer;
using tws::testing::open_order_message;
using tws::testing::order_status_message;
using tws::testing::PeerConnection;
using tws::testing::position_message;
using tws::testing::quick;

TEST(TwsClientHandshake, NegotiatesAndStartsTheApiByVersion) {
    struct Case {
        int version;
        Fields start_api;
    };
    // From version 72 upward the expected START_API frame carries a fourth, empty field. At 71 it
    // has only three. So the case for 176 expects {"71", "2", "4321", ""}, while the case for 71
    // expects the same frame without the trailing "".
    for (const Case& c : {Case{176, {"71", "2", "4321", ""}}, Case{72, {"71", "2", "4321", ""}},
                          Case{71, {"71", "2", "4321"}}}) {
        SCOPED_TRACE(c.version);
        std::promise<std::string> opening;
        std::promise<Fields> start_api;
        GatewayPeer peer([&](PeerConnection& conn) {
            // value_or keeps the promise set even when the opening cannot be read. The test then
            // shows a mismatch at the get() below instead of a broken promise.
            opening.set_value(conn.read_opening().value_or("?"));
            // A message before the version answer, and a notice before the ready pair.
            conn.send({"4", "2", "-1", "2104", "Market data farm connection is OK:usfarm"});
            // The version answer holds the server version and a connection time. The client must
            // get here after skipping the notice sent just before it.
            conn.send({std::to_string(c.version), "20250101 12:00:00 EST"});
            // The frame read here is the one the client sends after accepting the version,
            // compared below against the case's expected START_API fields.
            start_api.set_value(conn.read_frame().value_or(Fields{}));
            conn.send({"4", "2", "-1", "2106", "HMDS data farm connection is OK"});
            // The next valid order id, 42, which next_order_id hands out below.
            conn.send({"9", "1", "42"});
            // The managed accounts list. The handshake only completes once this arrives, as the
            // "no managed accounts ever" case below shows by timing out.
            conn.send({"15", "1", "DU111,DU222"});
            // Holds the connection open until the client side closes it, so the checks below never
            // race a peer-side close.
            conn.wait_closed();
        });
        // 4321 is the client id. It shows up as the third field of the expected START_API frame.
        auto client = tws::Client::connect(peer.address(), 4321, quick());
        ASSERT_TRUE(client) << client.error().message;
        // The opening must offer the version range from 100 through 176.
        EXPECT_EQ(opening.get_future().get(), "v100..176");
        EXPECT_EQ(start_api.get_future().get(), c.start_api);
        EXPECT_EQ((*client)->server_version(), c.version);
        // Ids are handed out one after another, starting from the gateway's 42: first 42, then 43.
        EXPECT_EQ((*client)->next_order_id(), 42);
        EXPECT_EQ((*client)->next_order_id(), 43);
    }
}

// A gateway that does `script` makes the connect fail with `expected`, within the handshake timeout.
void expect_handshake_fails(const std::function<void(PeerConnection&)>& script, std::string_view expected) {
    GatewayPeer peer(script);
    tws::ConnectOptions options;
    // A short timeout keeps the cases that must time out fast. It is also the bound for the
    // elapsed-time check below.
    options.handshake_timeout = 400ms;
    const auto started = std::chrono::steady_clock::now();
    auto client = tws::Client::connect(peer.address(), 1, options);
    ASSERT_FALSE(client);
    EXPECT_NE(client.error().message.find(expected), std::string::npos) << client.error().message;
    // Only a refused connection sets refused; none of these handshake failures should.
    EXPECT_FALSE(client.error().refused);
    // The scheduling slack allows a timeout case to take its full 400 ms plus thread delays. Any
    // wait clearly past the timeout fails.
    EXPECT_LT(std::chrono::steady_clock::now() - started, options.handshake_timeout + tolvane::testing::scheduling_slack);
}

TEST(TwsClientHandshake, FailuresGiveTheTextsTheHintsLookFor) {
    struct Case {
        const char* name;
        std::function<void(PeerConnection&)> script;
        const char* expected;
    };
    // Both end-of-stream cases give the same text whether the close comes before or after
    // START_API. The silent gateway, and one that sends a next valid id but no accounts, both run
    // into the timeout.
    const Case cases[] = {
        {"end of stream before the version", [](PeerConnection& c) { c.read_opening(); c.close(); },
         "failed to fill whole buffer"},
        {"end of stream after START_API",
         [](PeerConnection& c) {
             c.read_opening();
             c.send({"176", "20250101 12:00:00 EST"});
             c.read_frame();
             // A client-id-in-use notice arrives just before the close. The expected failure text
             // is still the end-of-stream one.
             c.send({"4", "2", "-1", "326", "Unable to connect as the client id is already in use."});
             c.close();
         },
         "failed to fill whole buffer"},
        {"half a frame, then end of stream",
         [](PeerConnection& c) {
             c.read_opening();
             // Sends a frame cut short, then closes. The client must report the short read, not
             // wait for the rest.
             c.send_raw(std::string("\0\0\0\x20" "176\0", 8));
             c.close();
         },
         "failed to fill whole buffer"},
        {"silent gateway", [](PeerConnection& c) { c.read_opening(); c.wait_closed(); }, "timed out"},
        {"no managed accounts ever",
         [](PeerConnection& c) {
             c.read_opening();
             c.send({"176", "20250101 12:00:00 EST"});
             c.read_frame();
             // A next valid id alone does not finish the handshake; the client keeps waiting for
             // the accounts list.
             c.send({"9", "1", "1"});
             c.wait_closed();
         },
         "timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_handshake_fails(c.script, c.expected);
    }
}

TEST(TwsClientHandshake, AResetDuringTheHandshakeIsNamedAsOne) {
    // Skipped where the platform layer turns an early reset into an ordinary end of stream, since
    // then the "connection reset" text cannot appear.
    if (tolvane::testing::wine_loses_early_resets())
        GTEST_SKIP() << "wine reads a reset that arrived before recv() as an orderly end of stream";
    expect_handshake_fails([](PeerConnection& c) { c.read_opening(); c.reset(); }, "connection reset");
}

// Each malformed answer must fail at once with a text that quotes the fields, well before the 5 s
// timeout.
TEST(TwsClientHandshake, AVersionAnswerThatIsNoVersionFailsAtOnce) {
    const std::string time = "20250101 12:00:00 EST";
    const std::string quoted_time = "\"20250101 12:00:00 EST\"";
    struct Case {
        Fields answer;
        std::string shown;  // how the error text quotes it
    };
    // The cases cover zero, negative, non-numeric, empty, fractional and oversized versions, then
    // answers with too few and too many fields. In the quoted text, control characters are shown
    // as escapes. In the last case a 300-character field is cut to its first 120 characters plus
    // "...", and the fields after it collapse to "...".
    const Case cases[] = {
        {{"0", time}, "[\"0\", " + quoted_time + "]"},
        {{"-1", time}, "[\"-1\", " + quoted_time + "]"},
        {{"abc", time}, "[\"abc\", " + quoted_time + "]"},
        {{"", time}, "[\"\", " + quoted_time + "]"},
        {{"176.0", time}, "[\"176.0\", " + quoted_time + "]"},
        {{"100000", time}, "[\"100000\", " + quoted_time + "]"},
        {{"176"}, "[\"176\"]"},
        {{"176", time, "x"}, "[\"176\", " + quoted_time + ", \"x\"]"},
        // The gateway's bytes never reach a terminal raw.
        {{"1\n7\x1b[2J\"\\", "\t\r"}, R"(["1\n7\u{1b}[2J\"\\", "\t\r"])"},
        {{"\xff\xc3(", "\xc2\x9b\xc3\xa9"}, "[\"\xEF\xBF\xBD\xEF\xBF\xBD(\", \"\\u{9b}\xC3\xA9\"]"},
        {{std::string(300, '7'), time}, "[\"" + std::string(120, '7') + "\"..., ...]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        GatewayPeer peer([&](PeerConnection& conn) {
            conn.read_opening();
            conn.send(c.answer);
            // The peer waits 6 s, longer than the client's 5 s timeout. This way the failure
            // cannot come from the peer closing; it must come from parsing the answer.
            conn.wait_closed(6s);
        });
        tws::ConnectOptions options;
        options.handshake_timeout = 5000ms;
        const auto started = std::chrono::steady_clock::now();
        auto client = tws::Client::connect(peer.address(), 1, options);
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().message, "the gateway answered the version exchange with " + c.shown +
                                              " instead of a server version and a connection time");
        // Finishing under the full timeout shows the client rejected the answer without waiting
        // for more.
        EXPECT_LT(std::chrono::steady_clock::now() - started, options.handshake_timeout);
    }
}

TEST(TwsClientHandshake, RefusedAndBadAddresses) {
    // Nothing listens on an unused port, so the connect is refused rather than timing out.
    auto refused = tws::Client::connect("127.0.0.1:" + std::to_string(tolvane::testing::unused_port()), 1, quick());
    ASSERT_FALSE(refused);
    // The system's own words for the refusal, whatever its language.
    const std::string refusal = tolvane::platform::io_error_text(tolvane::testing::connection_refused_code);
    EXPECT_NE(refused.error().message.find(refusal), std::string::npos) << refused.error().message;
    // Only this case sets refused; every invalid address below leaves it false.
    EXPECT_TRUE(refused.error().refused);

    // Rejected before any connect: empty input, no port, an empty port, no host, port 0, a port
    // above 65535, a port containing letters, and an unbracketed IPv6 address with a port.
    for (const char* address : {"", "127.0.0.1", "127.0.0.1:", ":4002", "127.0.0.1:0", "127.0.0.1:65536",
                                "127.0.0.1:40x2", "::1:4002"}) {
        SCOPED_TRACE(address);
        auto client = tws::Client::connect(address, 1, quick());
        ASSERT_FALSE(client);
        EXPECT_NE(client.error().message.find("invalid gateway address"), std::string::npos)
            << client.error().message;
        EXPECT_FALSE(client.error().refused);
    }
}

TEST(TwsClientHandshake, LoopbackNamesResolveWhateverTheNetwork) {
    // With AI_ADDRCONFIG no loopback address counts: while no network is up,
    // Windows finds nothing for localhost.
    EXPECT_EQ(tws::detail::address_lookup_flags() & AI_ADDRCONFIG, 0);
    GatewayPeer peer([](PeerConnection& conn) {
        // Plays the handshake at version 176 with one account, checked below as the server
        // version.
        conn.start(176, "DU111");
        conn.wait_closed();
    });
    // The host name must resolve to the loopback address where the peer listens.
    auto client = tws::Client::connect("localhost:" + std::to_string(peer.port()), 1, quick());
    ASSERT_TRUE(client) << client.error().message;
    EXPECT_EQ((*client)->server_version(), 176);
}

TEST(TwsClientRequests, ManagedAccountsAskAgainAndNoAnswerListsNone) {
    std::promise<Fields> request;
    GatewayPeer peer([&](PeerConnection& conn) {
        // The handshake's own list, DU111 and DU222, must not be what managed_accounts returns
        // below.
        conn.start(176, "DU111,DU222");
        request.set_value(conn.read_frame().value_or(Fields{}));
        // Empty entries are dropped, so ",DU333,,DU444," yields exactly DU333 and DU444.
        conn.send({"15", "1", ",DU333,,DU444,"});
        conn.read_frame();  // the second ask goes unanswered
        conn.wait_closed();
    });
    // The 300 ms reply timeout bounds how long the second, unanswered managed_accounts call waits.
    auto client = tws::Client::connect(peer.address(), 1, quick(300ms));
    ASSERT_TRUE(client) << client.error().message;
    auto first = (*client)->managed_accounts();
    ASSERT_TRUE(first) << first.error().message;
    // Each call sends a new request {"17", "1"} instead of reusing a stored list.
    EXPECT_EQ(request.get_future().get(), (Fields{"17", "1"}));
    EXPECT_EQ(*first, (std::vector<std::string>{"DU333", "DU444"}));
    // Not the list of the handshake or of the earlier answer: nothing answered.
    auto second = (*client)->managed_accounts();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_TRUE(second->empty());
}

TEST(TwsClientRequests, PositionsRowsEndAndCancel) {
    std::promise<std::vector<Fields>> seen;
    GatewayPeer peer([&](PeerConnection& conn) {
        conn.start(176);
        std::vector<Fields> requests;
        requests.push_back(conn.read_frame().value_or(Fields{}));
        // The fields are account, symbol, position, con id and average cost, as the row checks
        // below read them back.
        conn.send(position_message("DU111", "AAPL", "100", "265598", "50.25"));
        conn.send({"9", "1", "5"});  // another type between the rows
        conn.send(position_message("DU222", "MSFT", "-2.5", "-3", "50.25"));
        conn.send({"62", "1"});
        // Sent after the end marker, this update must not be delivered; the stream is already
        // finished.
        conn.send(position_message("DU111", "AAPL", "200", "265598", "50.25"));  // an update after the end
        // The second frame is the cancel, {"64", "1"}. The client sends it when the stream is
        // destroyed at the end of the scope below, so the promise is only read after that scope.
        requests.push_back(conn.read_frame().value_or(Fields{}));
        seen.set_value(requests);
        conn.wait_closed();
    });
    auto client = tws::Client::connect(peer.address(), 1, quick());
    ASSERT_TRUE(client) << client.error().message;
    {
        auto stream = (*client)->request_positions();
        ASSERT_TRUE(stream) << stream.error().message;
        auto a = stream->next();
        auto b = stream->next();
        auto end = stream->next();
        ASSERT_TRUE(a && b && end);
        const auto& row = std::get<tws::PositionRow>(*a);
        EXPECT_EQ(row.account, "DU111");
        EXPECT_EQ(row.contract.con_id, 265598);
        EXPECT_EQ(row.contract.symbol, "AAPL");
        EXPECT_EQ(row.position, 100.0);
        EXPECT_EQ(row.avg_cost, 50.25);
        EXPECT_EQ(std::get<tws::PositionRow>(*b).position, -2.5);
        // A negative con id, -3, is kept as sent, not rejected.
        EXPECT_EQ(std::get<tws::PositionRow>(*b).contract.con_id, -3);
        EXPECT_TRUE(std::holds_alternative<tws::PositionsEnd>(*end));
        // After the end marker the stream yields nothing more, whether read blocking or
        // non-blocking.
        EXPECT_FALSE(stream->next());
        EXPECT_FALSE(stream->try_next());
    }
    EXPECT_EQ(seen.get_future().get(), (std::vector<Fields>{{"61", "1"}, {"64", "1"}}));
}

TEST(TwsClientRequests, AllOpenOrdersPassOverOtherMessages) {
    GatewayPeer peer([&](PeerConnection& conn) {
        conn.start(176);
        // Any request other than {"16", "1"} makes the peer send nothing. The stream then never
        // fills and the size check fails.
        if (conn.read_frame() != Fields{"16", "1"}) return;
        conn.send(order_status_message(12, "PreSubmitted"));
        conn.send(open_order_message(12, "AAPL", "DU111"));
        // A position has no place in an open-orders answer and is dropped. The notice just after
        // it is kept as an item.
        conn.send(position_message("DU111", "X", "1"));  // not part of this answer
        conn.send({"4", "2", "12", "399", "Order message: warning"});
        conn.send({"53", "1"});
        conn.wait_closed();
    });
    auto client = tws::Client::connect(peer.address(), 1, quick());
    ASSERT_TRUE(client) << client.error().message;
    auto stream = (*client)->request_all_open_orders();
    ASSERT_TRUE(stream) << stream.error().message;
    std::vector<tws::OpenOrderItem> items;
    while (auto item = stream->next()) items.push_back(*item);
    // Four items: status, order, notice, end. The position sent between them is not among them.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(std::get<tws::OrderStatus>(items[0]).status, "PreSubmitted");
    const auto& order = std::get<tws::OpenOrder>(items[1]);
    EXPECT_EQ(order.order_id, 12);
    EXPECT_EQ(order.contract.symbol, "AAPL");
    EXPECT_EQ(order.order.account, "DU111");
    EXPECT_EQ(order.order.lmt_price, 150.5);
    EXPECT_EQ(order.state.status, "Submitted");
    EXPECT_EQ(std::get<tws::Notice>(items[2]).code, 399);
    EXPECT_TRUE(std::holds_alternative<tws::OpenOrdersEnd>(items[3]));
}

TEST(TwsClientRequests, AccountSummaryRowsByRequestIdAndCancelOnce) {
    std::promise<std::vector<Fields>> seen;
    GatewayPeer peer([&](PeerConnection& conn) {
        conn.start(176);
        std::vector<Fields> requests;
        // The default has three fields, so request[2] below exists even if the read fails.
        const auto request = conn.read_frame().value_or(Fields{"", "", "0"});
        requests.push_back(request);
        // The request id is chosen by the client and read back from the request, so the answers
        // carry whatever id the client used.
        const std::string id = request.size() > 2 ? request[2] : "0";
        // A row for another request id, 12345, must not reach this stream.
        conn.send({"63", "1", "12345", "DU111", "NetLiquidation", "999", "USD"});  // someone else's
        conn.send({"63", "1", id, "DU111", "NetLiquidation", "1000.5", "USD"});
        conn.send({"63", "1", id, "DU111", "AccountType", "INDIVIDUAL", ""});
        // The end marker carries the same id and closes the stream after the two rows.
        conn.send({"64", "1", id});
        requests.push_back(conn.read_frame().value_or(Fields{}));
        // Nothing more may come: a second cancel would show up here.
        requests.push_back(conn.read_frame(300ms).value_or(Fields{"none"}));
        seen.set_value(requests);
        conn.wait_closed();
    });
    auto client = tws::Client::connect(peer.address(), 1, quick());
    ASSERT_TRUE(client) << client.error().message;
    {
        auto stream = (*client)->request_account_summary("All", "NetLiquidation,AccountType");
        ASSERT_TRUE(stream) << stream.error().message;
        std::vector<tws::AccountSummaryItem> items;
        while (auto item = stream->next()) items.push_back(*item);
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(std::get<tws::AccountSummaryRow>(items[0]).value, "1000.5");
        EXPECT_EQ(std::get<tws::AccountSummaryRow>(items[1]).tag, "AccountType");
        EXPECT_TRUE(std::holds_alternative<tws::AccountSummaryEnd>(items[2]));
        // The explicit cancel is the single {"63", "1", id} frame the peer records as its second
        // request.
        stream->cancel();
    }
    const auto requests = seen.get_future().get();
    ASSERT_EQ(requests.size(), 3u);
    ASSERT_EQ(requests[0].size(), 5u);
    EXPECT_EQ(requests[0][0], "62");
    EXPECT_EQ(requests[0][1], "1");
    EXPECT_EQ(requests[0][3], "All");
    EXPECT_EQ(requests[0][4], "NetLiquidation,AccountType");
    EXPECT_EQ(requests[1], (Fields{"63", "1", requests[0][2]}));
    EXPECT_EQ(requests[2], Fields{"none"});
}

TEST(TwsClientRequests, AccountSummaryErrorAnswerEndsTheStream) {
    GatewayPeer peer([&](PeerConnection& conn) {
        conn.start(176);
        const auto request = conn.read_frame().value_or(Fields{"", "", "0"});
        // An error notice whose id is the summary's request id answers that request with code 321.
        conn.send({"4", "2", request[2], "321", "Error validating request"});
        conn.wait_closed();
    });
    const auto reply_timeout = 5000ms;
    auto client = tws::Client::connect(peer.address(), 1, quick(reply_timeout));
    ASSERT_TRUE(client) << client.error().message;
    auto stream = (*client)->request_account_summary("All", "NetLiquidation");
    ASSERT_TRUE(stream);
    const auto started = std::chrono::steady_clock::now();
    // The error ends the stream at once instead of leaving it to wait for the 5 s reply timeout.
    EXPECT_FALSE(stream->next());
    EXPECT_LT(std::chrono::steady_clock::now() - started, reply_timeout);
    // The answer is why the stream ended, told apart from a silence.
    auto after = stream->try_next();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "error 321: Error validating request");
    EXPECT_FALSE(after.error().timed_out);
}

TEST(TwsClientRequests, VersionGatesRefuseRequestsTheServerCannotAnswer) {
    GatewayPeer peer([&](PeerConnection& conn) {
        // Server version 66 is below what every request checked here needs.
        conn.start(66);
        conn.wait_closed();
    });
    auto client = tws::Client::connect(peer.address(), 1, quick());
    ASSERT_TRUE(client) << client.error().message;
    auto positions = (*client)->request_positions();
    ASSERT_FALSE(positions);
    // The refusal names the version positions need, 67. It is refused without sending anything,
    // and the same holds for the account summary.
    EXPECT_NE(positions.error().message.find("67"), std::string::npos);
    EXPECT_FALSE((*client)->request_account_summary("All", "NetLiquidation"));
    auto pnl = (*client)->subscribe_pnl("DU111", "");
    ASSERT_FALSE(pnl);
    // PnL subscriptions need 127 and matching symbols need 108, and each refusal text contains
    // that number.
    EXPECT_NE(pnl.error().message.find("127"), std::string::npos);
    auto symbols = (*client)->matching_symbols("AAPL");
    ASSERT_FALSE(symbols);
    EXPECT_NE(symbols.error().message.find("108"), std::string::npos);
}

TEST(TwsClientSubscriptions, PnlWaitsPastTheReplyTimeoutAndCancels) {
    std::promise<std::vector<Fields>> seen;
    GatewayPeer peer([&](PeerConnection& conn) {
        conn.start(176);
        std::vector<Fields> requests;
        const auto request = conn.read_frame().value_or(Fields{"", "0"});
        requests.push_back(request);
        // The 400 ms pause is longer than the 150 ms reply timeout set below. A subscription's
        // next() must keep waiting past that timeout.
        std::this_thread::sleep_for(400ms);
        // An empty unrealized value and the unset-double text for realized are both read as
        // absent, as the first update's checks show.
        conn.send({"94", request[1], "12.5", "", "1.7976931348623157E308"});
        conn.send({"94", request[1], "-3", "4", "5"});
        requests.push_back(conn.read_frame().value_or(Fields{}));
        seen.set_value(requests);
        conn.wait_closed();
    });
    // The 150 ms reply timeout applies to requests, not to waiting on subscription updates.
    auto client = tws::Client::connect(peer.address(), 1, quick(150ms));
    ASSERT_TRUE(client) << client.error().message;
    {
        auto stream = (*client)->subscribe_pnl("DU111", "");
        ASSERT_TRUE(stream) << stream.error().message;
        auto first = stream->next();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->daily_pnl, 12.5);
        EXPECT_FALSE(first->unrealized_pnl);
        EXPECT_FALSE(first->realized_pnl);
        auto second = stream->next();
        ASSERT_TRUE(second);
        EXPECT_EQ(second->unrealized_pnl, 4.0);
        EXPECT_EQ(second->realized_pnl, 5.0);
    }
    const auto requests = seen.get_future().get();
    ASSERT_EQ(requests.size(), 2u);
    // The request is {"92", id, account, model code}, with an empty model code.
    ASSERT_EQ(requests[0].size(), 4u);
    EXPECT_EQ(requests[0][0], "92");
    EXPECT_EQ(requests[0][2], "DU111");
    EXPECT_EQ(requests[0][3], "");
    // Leaving the scope cancels the subscription with {"93", id} using the same request id.
    EXPECT_EQ(requests[1], (Fields{"93", requests[0][1]}));
}

TEST(TwsClientSubscriptions, OrderUpdatesBufferFromCreation) {
    std::promise<void> subscribed;
    GatewayPeer peer([&](PeerConnection& conn) {
        conn.start(176);
        // The peer sends nothing until the stream exists, so every message below arrives after the
        // subscription is created.
        subscribed.get_future().wait();
        conn.send(order_status_message(12, "Submitted"));
        conn.send({"4", "2", "12", "202", "Order Canceled - reason:"});
        conn.send(open_order_message(12, "AAPL", "DU111"));
        // An execution with request id -1 for order 12. It must show up as an update with order id
        // 12 and this exec id.
        conn.send({"11", "-1", "12", "265598", "AAPL", "STK", "", "0", "", "", "ISLAND", "USD", "AAPL", "NMS",
                   "0000e0d5.6565.01.01", "20250101 10:00:00", "DU111"});
        conn.send({"59", "1", "0000e0d5.6565.01.01", "1.0", "USD", "", "", ""});
        conn.send(position_message("DU111", "X", "1"));
        conn.send({"53", "1"});
        conn.wait_closed();
    });
    auto client = tws::Client::connect(peer.address(), 1, quick());
    ASSERT_TRUE(client) << client.error().message;
    auto stream = (*client)->subscribe_order_updates();
    ASSERT_TRUE(stream);
    // try_next returns a success holding no update when nothing has arrived yet; it does not block
    // or fail.
    auto empty = stream->try_next();
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
    subscribed.set_value();
    // The pause lets every message arrive before the first receive, so the loop shows that updates
    // were buffered rather than read live.
    std::this_thread::sleep_for(300ms);  // everything arrives before the first receive
    std::vector<tws::OrderUpdate> updates;
    while (true) {
        auto next = stream->try_next();
        ASSERT_TRUE(next) << next.error().message;
        // An empty result means the buffer is drained; try_next never blocks here.
        if (!*next) break;
        updates.push_back(**next);
    }
    // Five updates: status, notice 202, open order, execution and commission report. The position
    // and the open-orders end marker are not order updates and are left out.
    ASSERT_EQ(updates.size(), 5u);
    EXPECT_EQ(std::get<tws::OrderStatus>(updates[0]).status, "Submitted");
    EXPECT_EQ(std::get<tws::Notice>(updates[1]).code, 202);
    EXPECT_EQ(std::get<tws::OpenOrder>(updates[2]).order.action, "BUY");
    EXPECT_EQ(std::get<tws::Execution>(updates[3]).exec_id, "0000e0d5.6565.01.01");
    EXPECT_EQ(std::get<tws::Execution>(updates[3]).order_id, 12);
    EXPECT_EQ(std::get<tws::CommissionReport>(updates[4]).exec_id, "0000e0d5.6565.01.01");
}

}  // namespace
