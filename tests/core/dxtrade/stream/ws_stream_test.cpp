/*
 * Tests the live event stream that make_dx_event_stream_starter builds over a FakeWebSocket.
 * Envelopes in text frames become events in order, read time-outs become Idle ticks, and a close,
 * a read error or a dropped receiver ends the stream. The start helper returns a Started, which
 * drops the receiver and joins the feeder on scope exit, so no thread outlives a test. The
 * FakeSocketRecord is shared with the socket and can still be read after the socket is destroyed.
 */
#include "dxtrade/stream/ws.hpp"

#include "core/dxtrade/stream/ws_fake_socket.hpp"
#include "support/timing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace tolvane;
using namespace tolvane::dxtrade;
using namespace tolvane::testing;
using platform::WsRead;
using std::chrono::milliseconds;

namespace {

// Builds an ACCOUNT_SWITCHED envelope for the given account.
std::string switched(const std::string& account) {
    return R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":")" + account + R"("}})";
}

// Leaves no thread behind: on leaving, the receiver goes, the feeder ends at
// its next failed send and is joined.
struct Started {
    // Holds the receiver, the feeder thread and the end report.
    EventStream stream;
    // Shared with the fake socket, so checks can read it after the feeder has released and
    // destroyed the socket.
    std::shared_ptr<FakeSocketRecord> record;
    // Drops the receiver first, so the feeder's next send fails and it returns. Only then is the
    // join safe.
    ~Started() {
        { auto gone = std::move(stream.receiver); }
        if (stream.feeder.joinable()) stream.feeder.join();
    }
};

// Uses a 50 ms live read time-out by default, so a script that runs out makes the feeder tick Idle
// every 50 ms.
Started start(std::deque<WsRead> script, milliseconds live_timeout = milliseconds(50)) {
    auto record = std::make_shared<FakeSocketRecord>();
    Timings timings;
    timings.live_read_timeout = live_timeout;
    auto starter = make_dx_event_stream_starter(std::make_unique<FakeWebSocket>(std::move(script), record), timings);
    auto stream = starter();
    EXPECT_TRUE(stream);
    return {std::move(*stream), record};
}

}  // namespace

// One frame carries the tracking prefix and two switch envelopes, giving A1 then A2. The binary
// frame gives nothing, and the close ends the channel after A3.
TEST(WsLiveStream, FramesBecomeEventsInOrderUntilTheClose) {
    auto started = start({
        text_read("36|0f0e0d0c-0b0a-0908-0706-050403020100|" + switched("A1") + "|" + switched("A2")),
        kind_read(WsRead::Kind::Binary),
        text_read(switched("A3")),
        kind_read(WsRead::Kind::Close),
    });
    std::vector<std::string> accounts;
    while (true) {
        auto received = started.stream.receiver.recv_timeout(milliseconds(3000));
        if (received.status != RecvStatus::Value) {
            EXPECT_EQ(received.status, RecvStatus::Closed);
            break;
        }
        const auto* event = std::get_if<event::AccountSwitched>(&*received.value);
        ASSERT_NE(event, nullptr) << "event #" << received.value->index();
        accounts.push_back(event->account_id);
    }
    EXPECT_EQ(accounts, (std::vector<std::string>{"A1", "A2", "A3"}));
    // A close message leaves no fault, unlike the read error in the test below.
    EXPECT_EQ(started.stream.end->fault(), std::nullopt) << "a close message is no fault";
    // Becomes true only when the feeder has released and destroyed the socket.
    EXPECT_TRUE(wait_until([&] { return started.record->with([](auto& r) { return r.destroyed; }); }));
    started.record->with([](auto& r) {
        EXPECT_EQ(r.closes, 1) << "a close frame without status on the way out";
        // The read time-out is set once, to live_read_timeout.
        EXPECT_EQ(r.read_timeouts, std::vector<milliseconds>{milliseconds(50)});
        EXPECT_TRUE(r.sent.empty()) << "the reader writes nothing else";
        return 0;
    });
}

TEST(WsLiveStream, QuietStreamTicksIdleUntilTheReceiverGoes) {
    // With an empty script, every read sleeps the 50 ms time-out and yields Idle.
    auto started = start({});
    const auto begun = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i) {
        auto received = started.stream.receiver.recv_timeout(milliseconds(3000));
        ASSERT_EQ(received.status, RecvStatus::Value);
        EXPECT_TRUE(std::holds_alternative<event::Idle>(*received.value));
    }
    // Two ticks take about 100 ms; 90 ms leaves room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, milliseconds(90));

    { auto gone = std::move(started.stream.receiver); }
    EXPECT_TRUE(wait_until([&] { return started.record->with([](auto& r) { return r.destroyed; }); }))
        << "the next idle send fails and the thread ends";
    // Leaving after a failed send still sends one close without status.
    EXPECT_EQ(started.record->with([](auto& r) { return r.closes; }), 1);
}

TEST(WsLiveStream, ReadErrorEndsTheStreamWithItsReason) {
    // The orders envelope cannot be read (a number beyond any double): it gives no
    // event, and the listener learns of it beside the events.
    auto started = start({text_read(switched("A1") + R"(|{"type":"ORDERS","accountId":"A1","body":[{"quantity":1e400}]})"),
                          error_read()});
    // The A1 switch. The ORDERS envelope behind it is unreadable and yields no event.
    auto first = started.stream.receiver.recv_timeout(milliseconds(3000));
    ASSERT_EQ(first.status, RecvStatus::Value);
    EXPECT_EQ(started.stream.receiver.recv_timeout(milliseconds(3000)).status, RecvStatus::Closed);
    // The read error's text becomes the stream's fault.
    EXPECT_EQ(started.stream.end->fault(), "WebSocket protocol error: Connection reset without closing handshake");
    const auto unreadable = started.stream.end->take_unreadable();
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].type, "ORDERS");
    EXPECT_TRUE(unreadable[0].reason.starts_with("number out of range")) << unreadable[0].reason;
    // take_unreadable empties its store, so a second call returns nothing.
    EXPECT_TRUE(started.stream.end->take_unreadable().empty()) << "each is taken once";
}

// The first run moves the socket into its feeder. A second run yields a stream with no thread and
// an already closed channel.
TEST(WsLiveStream, StarterRunTwiceGivesAClosedChannel) {
    auto record = std::make_shared<FakeSocketRecord>();
    Timings timings;
    timings.live_read_timeout = milliseconds(20);
    auto starter = make_dx_event_stream_starter(std::make_unique<FakeWebSocket>(std::deque<WsRead>{}, record), timings);
    auto first = starter();
    ASSERT_TRUE(first);
    // Joins the first feeder when the test ends.
    Started running{std::move(*first), record};
    auto second = starter();
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->feeder.joinable());
    EXPECT_EQ(second->receiver.recv_timeout(milliseconds(100)).status, RecvStatus::Closed);
}
