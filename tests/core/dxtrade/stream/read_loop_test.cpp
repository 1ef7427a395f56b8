#include "dxtrade/stream/read_loop.hpp"

#include "core/dxtrade/stream/ws_fake_socket.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace tolvane;
using namespace tolvane::dxtrade;
using namespace tolvane::testing;
using platform::WsRead;

namespace {

const std::string switched = R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"A1"}})";

struct LoopRun {
    ReadEnd end;
    int frames = 0;
    int timeouts = 0;
    int reads = 0;
};

// `stop_after_frames` / `stop_after_timeouts`: the handler says stop at that count (0: never).
LoopRun run(std::deque<WsRead> script, int max_reads, int stop_after_frames, int stop_after_timeouts) {
    auto record = std::make_shared<FakeSocketRecord>();
    FakeWebSocket socket(std::move(script), record);
    socket.set_read_timeout(std::chrono::milliseconds(1));
    LoopRun result{};
    result.end = read_stream(socket, {
        .may_read = [&] { return record->with([](auto& r) { return r.reads; }) < max_reads; },
        .on_frame = [&](WsFrame frame) {
            EXPECT_EQ(frame.messages.size(), 1u);
            return ++result.frames != stop_after_frames;
        },
        .on_timeout = [&] { return ++result.timeouts != stop_after_timeouts; },
    });
    result.reads = record->with([](auto& r) { return r.reads; });
    return result;
}

}  // namespace

TEST(ReadLoop, EachReadAndWhatEndsTheLoop) {
    const WsRead binary = kind_read(WsRead::Kind::Binary);
    const WsRead timeout = kind_read(WsRead::Kind::Timeout);
    struct Case {
        const char* name;
        std::deque<WsRead> script;
        int stop_after_frames;
        int stop_after_timeouts;
        ReadEnd end;
        int frames, timeouts, reads;
    } cases[] = {
        {"may_read says no", {binary, text_read(switched), timeout}, 0, 0, ReadEnd::Done, 1, 2, 4},
        {"frame handler stops", {text_read(switched), text_read(switched)}, 1, 0, ReadEnd::Stopped, 1, 0, 1},
        {"time-out handler stops", {timeout, text_read(switched)}, 0, 1, ReadEnd::Stopped, 0, 1, 1},
        {"close message", {binary, kind_read(WsRead::Kind::Close), text_read(switched)}, 0, 0, ReadEnd::StreamEnded, 0, 0, 2},
        {"read error", {text_read(switched), error_read()}, 0, 0, ReadEnd::StreamEnded, 1, 0, 2},
    };
    for (auto& c : cases) {
        const LoopRun r = run(c.script, 4, c.stop_after_frames, c.stop_after_timeouts);
        EXPECT_EQ(r.end, c.end) << c.name;
        EXPECT_EQ(r.frames, c.frames) << c.name;
        EXPECT_EQ(r.timeouts, c.timeouts) << c.name;
        EXPECT_EQ(r.reads, c.reads) << c.name;
    }
}
