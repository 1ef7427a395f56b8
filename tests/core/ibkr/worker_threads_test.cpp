// The three worker threads against the simulated gateway, with short waits.

#include "ibkr/ibkr_connect.hpp"

#include "core/diagnostics_capture.hpp"
#include "support/ibkr_gateway.hpp"
#include "support/timing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::testing::CapturedDiagnostics;
using tolvane::testing::config_for;
using tolvane::testing::TwsGatewayProcess;

namespace {

// The short pauses keep polls and idle loops quick, and the 300 ms cancel wait keeps teardown
// short.
Timings quick() {
    Timings timings;
    timings.ibkr_poll_pause = 10ms;  // a poll every ~100 ms
    timings.ibkr_idle_pause = 5ms;
    timings.ibkr_cancel_wait = 300ms;
    return timings;
}

// Connects to the gateway with the quick timings and returns the connection, whose broker and
// stream_starter the tests then drive.
BrokerConnection connect(const TwsGatewayProcess& gateway) {
    auto connected = ibkr::ibkr_connect(config_for(gateway), quick());
    EXPECT_TRUE(connected) << connected.error().display();
    return std::move(*connected);
}

// Running stream_starter starts the workers and returns the stream. The feeder thread is detached
// so the stream can be moved out, and the tests then see the workers only through the receiver and
// end.
EventStream start(BrokerConnection& connection) {
    auto stream = connection.stream_starter();
    EXPECT_TRUE(stream);
    stream->feeder.detach();
    return std::move(*stream);
}

// Events until `done` says so, the channel closes or time is up.
std::vector<BrokerEvent> collect(Receiver<BrokerEvent>& receiver, const std::function<bool(const BrokerEvent&)>& done,
                                 std::chrono::milliseconds timeout = 5000ms) {
    // The deadline is fixed once, so the timeout bounds the whole collection rather than each
    // single wait.
    std::vector<BrokerEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto received = receiver.recv_until(deadline);
        // A timeout and a closed channel both stop collecting; callers tell them apart afterwards
        // with try_recv.
        if (received.status != RecvStatus::Value) break;
        events.push_back(std::move(*received.value));
        if (done(events.back())) break;
    }
    return events;
}

// Polls the captured text until the line appears or wait_until gives up, and returns which of the
// two happened.
bool wait_for_text(const CapturedDiagnostics& captured, const std::string& text) {
    return tolvane::testing::wait_until([&] { return captured.text().find(text) != std::string::npos; });
}

// Returns copies of the events holding alternative E, in their order of arrival.
template <class E>
std::vector<E> of_kind(const std::vector<BrokerEvent>& events) {
    std::vector<E> found;
    for (const auto& event : events)
        if (const auto* e = std::get_if<E>(&event)) found.push_back(*e);
    return found;
}

}  // namespace

// Order updates, P&L metrics and position polls from one connection all arrive on a single
// receiver, in whatever order the threads produce them.
TEST(IbkrWorkerThreads, OrderUpdatesPnlAndPolledPositionsShareOneChannel) {
    TwsGatewayProcess gateway;
    BrokerConnection connection = connect(gateway);
    EventStream stream = start(connection);

    // The order traffic follows the second P&L update; polls go on meanwhile.
    int orders_seen = 0;
    int metrics_seen = 0;
    // Each holds_alternative result adds 0 or 1, and collecting stops once both counts reach two.
    auto events = collect(stream.receiver, [&](const BrokerEvent& event) {
        orders_seen += std::holds_alternative<event::Orders>(event);
        metrics_seen += std::holds_alternative<event::MetricsUpdate>(event);
        return orders_seen == 2 && metrics_seen == 2;
    });
    // Collection continues until a positions event arrives, and those events are appended so that
    // of_kind sees the whole sequence.
    for (auto& event : collect(stream.receiver, [](const BrokerEvent& event) {
             return std::holds_alternative<event::Positions>(event);
         }))
        events.push_back(std::move(event));

    const auto orders = of_kind<event::Orders>(events);
    ASSERT_EQ(orders.size(), 2u);
    for (const auto& e : orders) {
        EXPECT_EQ(e.account_id, "DU1234567");
        ASSERT_EQ(e.orders.size(), 1u);
        EXPECT_EQ(e.orders[0].orderId, "14");
    }
    // The first order event comes from the open order alone, so it has no filled quantity yet; the
    // second carries the Filled status.
    EXPECT_EQ(orders[0].orders[0].filledQuantity, std::nullopt);
    EXPECT_EQ(orders[1].orders[0].status, "FILLED");

    const auto metrics = of_kind<event::MetricsUpdate>(events);
    ASSERT_EQ(metrics.size(), 2u);
    EXPECT_EQ(metrics[0].account_id, "DU1234567");
    // These values come from the default scenario's P&L and summary data; netLiquidation is taken
    // from the summary.
    EXPECT_EQ(metrics[0].metrics.dayNetPl, 125.5);
    EXPECT_EQ(metrics[0].metrics.openPl, 250.5);
    EXPECT_EQ(metrics[0].metrics.dayClosedPl, -35.25);
    EXPECT_EQ(metrics[0].metrics.netLiquidation, 101234.56);
    EXPECT_EQ(metrics[1].metrics.dayNetPl, 130.0);
    // Every P&L update costs one more summary request.
    EXPECT_EQ(gateway.wait_for_requests("summary", 3).size(), 3u);

    const auto positions = of_kind<event::Positions>(events);
    ASSERT_FALSE(positions.empty());
    for (const auto& e : positions) {
        EXPECT_EQ(e.account_id, "DU1234567");
        EXPECT_EQ(e.positions.size(), 3u);
    }

    // The next poll reads the account anew; the P&L thread keeps its own.
    ASSERT_TRUE(connection.broker->select_account("DU7654321"));
    // Collection stops at the first positions event for the new account, which must hold a single
    // NVDA row.
    const auto later = collect(stream.receiver, [](const BrokerEvent& event) {
        const auto* e = std::get_if<event::Positions>(&event);
        return e && e->account_id == "DU7654321";
    });
    const auto switched = of_kind<event::Positions>(later);
    ASSERT_FALSE(switched.empty());
    ASSERT_EQ(switched.back().account_id, "DU7654321");
    ASSERT_EQ(switched.back().positions.size(), 1u);
    EXPECT_EQ(switched.back().positions[0].symbol, "NVDA");
    connection.broker->disconnect();
    // All three threads gone, so no exit line of theirs lands in the next test.
    connection.broker.reset();
    // Drains until the channel closes or five seconds pass; the try_recv that follows tells which.
    collect(stream.receiver, [](const BrokerEvent&) { return false; }, 5000ms);
    EXPECT_EQ(stream.receiver.try_recv().status, RecvStatus::Closed);
}

// Releasing the broker after disconnect must stop each worker exactly once and then close the
// channel, with no fault recorded because the end was asked for.
TEST(IbkrWorkerThreads, DisconnectEndsAllThreeAndThenTheChannelCloses) {
    CapturedDiagnostics captured;
    TwsGatewayProcess gateway;
    BrokerConnection connection = connect(gateway);
    EventStream stream = start(connection);
    collect(stream.receiver, [](const BrokerEvent& e) { return std::holds_alternative<event::Positions>(e); });

    connection.broker->disconnect();
    connection.broker.reset();
    collect(stream.receiver, [](const BrokerEvent&) { return false; }, 5000ms);
    EXPECT_EQ(stream.receiver.try_recv().status, RecvStatus::Closed);
    EXPECT_FALSE(stream.end->fault());  // asked for, not broken off

    const std::string text = captured.text();
    for (const char* line : {"[ibkr] position polling thread exited\n", "[ibkr] order stream thread exited\n",
                             "[ibkr] P&L stream thread exited\n"}) {
        // A second search starting just past the first match proves each exit line appears only
        // once.
        const auto first = text.find(line);
        EXPECT_NE(first, std::string::npos) << line;
        EXPECT_EQ(text.find(line, first + 1), std::string::npos) << line;
    }
    EXPECT_NE(text.find("[ibkr] disconnect: setting shutdown flag\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[ibkr] disconnect: client dropped, subscriptions will unblock\n"), std::string::npos)
        << text;
}

TEST(IbkrWorkerThreads, ADroppedReceiverEndsEveryWorkerAndTheLastHandleTheConnection) {
    // Nothing for the order-update or the P&L thread to send: each must see the
    // receiver gone on its own, not at a send.
    CapturedDiagnostics captured;
    TwsGatewayProcess gateway("happy", {{"order_traffic", nlohmann::json::array()},
                                        {"pnl_updates", nlohmann::json::array()}});
    BrokerConnection connection = connect(gateway);
    { EventStream stream = start(connection); }
    for (const char* line : {"[ibkr] position polling thread exited\n", "[ibkr] order stream thread exited\n",
                             "[ibkr] P&L stream thread exited\n"})
        EXPECT_TRUE(wait_for_text(captured, line)) << line;
    // The broker still holds the connection; its release is the last.
    EXPECT_EQ(gateway.wait_for_requests("cancel_pnl").size(), 1u);
    // Counts the disconnect events the gateway has logged so far; it is called again below to see
    // the count change.
    const auto disconnects = [&] {
        std::size_t count = 0;
        for (const auto& event : gateway.events()) count += event.value("event", "") == "disconnect";
        return count;
    };
    EXPECT_EQ(disconnects(), 0u);
    // The broker and stream_starter are the last holders of the connection, and the socket closes
    // only once both are released.
    connection.broker.reset();
    connection.stream_starter = nullptr;
    EXPECT_TRUE(tolvane::testing::wait_until([&] { return disconnects() == 1; })) << "the socket stayed open";
}

TEST(IbkrWorkerThreads, DisconnectEndsAPollWaitingForItsAnswerAndNothingFollows) {
    CapturedDiagnostics captured;
    // Positions answered at the connect, then never again; a long reply limit.
    TwsGatewayProcess gateway("happy", {{"later_answers", {{"positions", {{"answer", "silence"}}}}},
                                        {"pnl_updates", nlohmann::json::array()},
                                        {"order_traffic", nlohmann::json::array()}});
    BrokerConnection connection = connect(gateway);
    EventStream stream = start(connection);
    // The first positions request belongs to the connect; the second is the first poll, which will
    // never be answered.
    ASSERT_EQ(gateway.wait_for_requests("positions", 2).size(), 2u);
    const auto asked = std::chrono::steady_clock::now();
    connection.broker->disconnect();
    // No events may arrive and the channel must close, even though the pending poll was never
    // answered.
    const auto closed = collect(stream.receiver, [](const BrokerEvent&) { return false; }, 10000ms);
    EXPECT_TRUE(closed.empty());
    EXPECT_EQ(stream.receiver.try_recv().status, RecvStatus::Closed);
    // Timed from the moment the poll was seen, so closing within the reply timeout shows that
    // disconnect cut the wait short instead of letting it expire.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, quick().ibkr_reply_timeout);
    EXPECT_FALSE(stream.end->fault());
    EXPECT_EQ(captured.text().find("[ibkr] failed to fetch positions"), std::string::npos) << captured.text();
}

TEST(IbkrWorkerThreads, AFailedPollSendsNothingAndTheNextOneTriesAgain) {
    CapturedDiagnostics captured;
    // The first poll is answered by an error; the gateway's other answers stay.
    Timings timings = quick();
    // Positions errors name no request, so the wait ends at the reply timeout; lowering it to 300
    // ms lets the failed poll finish quickly.
    timings.ibkr_reply_timeout = 300ms;
    TwsGatewayProcess gateway(
        "happy", {{"later_answers", {{"positions", {{"after", 1}, {"answer", {321, "Error validating request"}}}}}}});
    auto connected = ibkr::ibkr_connect(config_for(gateway), timings);
    ASSERT_TRUE(connected) << connected.error().display();
    EventStream stream = start(*connected);
    // Three requests: the connect's own, the poll answered by an error, and the retry that follows
    // it.
    ASSERT_EQ(gateway.wait_for_requests("positions", 3).size(), 3u);
    EXPECT_TRUE(wait_for_text(captured, "[ibkr] failed to fetch positions: error 321: Error validating request\n"));
    // For half a second after the failure is logged, no positions event may reach the channel.
    const auto events = collect(stream.receiver, [](const BrokerEvent&) { return false; }, 500ms);
    EXPECT_TRUE(of_kind<event::Positions>(events).empty());
    connected->broker->disconnect();
}

// The account is switched after the stream starts, yet the first metrics event still names the
// original account and carries its summary value.
TEST(IbkrWorkerThreads, TheProfitAndLossKeepsTheAccountOfItsSubscription) {
    TwsGatewayProcess gateway;
    BrokerConnection connection = connect(gateway);
    EventStream stream = start(connection);
    ASSERT_TRUE(connection.broker->select_account("DU7654321"));
    const auto events = collect(stream.receiver, [](const BrokerEvent& e) {
        return std::holds_alternative<event::MetricsUpdate>(e);
    });
    const auto metrics = of_kind<event::MetricsUpdate>(events);
    ASSERT_FALSE(metrics.empty());
    EXPECT_EQ(metrics[0].account_id, "DU1234567");
    EXPECT_EQ(metrics[0].metrics.netLiquidation, 101234.56);
    connection.broker->disconnect();
}

// The scenario ends the connection after its P&L data. The channel closes, and the end records a
// fault starting with the lost-connection text.
TEST(IbkrWorkerThreads, TheGatewayGoingAwayEndsTheStreamWithItsReason) {
    TwsGatewayProcess gateway("close-after-pnl", {{"order_traffic", nlohmann::json::array()}});
    BrokerConnection connection = connect(gateway);
    EventStream stream = start(connection);
    collect(stream.receiver, [](const BrokerEvent&) { return false; }, 10000ms);
    ASSERT_EQ(stream.receiver.try_recv().status, RecvStatus::Closed);
    const auto fault = stream.end->fault();
    ASSERT_TRUE(fault);
    EXPECT_TRUE(fault->starts_with("connection to the gateway lost: ")) << *fault;
}

// The connection is released without running stream_starter. The P&L subscription is still
// cancelled once, and since no worker ever started, no exit line is logged.
TEST(IbkrWorkerThreads, StarterReleasedUnrunEndsBothSubscriptions) {
    CapturedDiagnostics captured;
    TwsGatewayProcess gateway;
    {
        BrokerConnection connection = connect(gateway);
        ASSERT_EQ(gateway.wait_for_requests("pnl").size(), 1u);
    }
    EXPECT_EQ(gateway.wait_for_requests("cancel_pnl").size(), 1u);
    EXPECT_EQ(captured.text().find("thread exited"), std::string::npos);
}

// The first run keeps the workers; running the starter again returns a stream whose channel is
// already closed.
TEST(IbkrWorkerThreads, AStarterRunTwiceGivesAClosedChannelTheSecondTime) {
    TwsGatewayProcess gateway("no-data");
    BrokerConnection connection = connect(gateway);
    EventStream first = start(connection);
    auto second = connection.stream_starter();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->receiver.try_recv().status, RecvStatus::Closed);
    connection.broker->disconnect();
}
