/*
 * Checks that read_stream calls its callbacks in step with each scripted socket read, and ends
 * with the right ReadEnd, error and lost-message flag. It also checks that report_stream_end
 * prints a reason only while debugging, and only for a close or a failure. The fake socket replays
 * a queue of WsRead results and counts reads in a shared record.
 */
#include "dxtrade/stream/read_loop.hpp"

#include "core/diagnostics_capture.hpp"
#include "core/dxtrade/stream/ws_fake_socket.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace tolvane;
using namespace tolvane::dxtrade;
using namespace tolvane::testing;
using platform::WsRead;

namespace {

// One complete frame, holding one message.
const std::string switched = R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"A1"}})";

struct LoopRun {
    ReadStop stop;
    int frames = 0;
    int timeouts = 0;
    int reads = 0;
};

// `stop_after_frames` / `stop_after_timeouts`: the handler says stop at that count (0: never).
LoopRun run(std::deque<WsRead> script, int max_reads, int stop_after_frames, int stop_after_timeouts) {
    // Shared with the fake socket, which bumps the read count; the callbacks and the result read
    // it back.
    auto record = std::make_shared<FakeSocketRecord>();
    FakeWebSocket socket(std::move(script), record);
    socket.set_read_timeout(std::chrono::milliseconds(1));
    LoopRun result{};
    result.stop = read_stream(socket, {
        .may_read = [&] { return record->with([](auto& r) { return r.reads; }) < max_reads; },
        .on_frame = [&](WsFrame frame) {
            EXPECT_EQ(frame.messages.size(), 1u);
            // The count is incremented before comparing, so a limit of 0 is never reached and the
            // handler keeps returning true.
            return ++result.frames != stop_after_frames;
        },
        .on_timeout = [&] { return ++result.timeouts != stop_after_timeouts; },
    });
    result.reads = record->with([](auto& r) { return r.reads; });
    return result;
}

}  // namespace

// Several rules follow from the expected counts. A binary read yields neither a frame nor a
// time-out. After the script runs out, the fourth read counts as a second time-out. Reads after a
// close, an error, a refusal or a handler stop never happen. Only a size refusal counts as a lost
// message.
TEST(ReadLoop, EachReadAndWhatEndsTheLoop) {
    const WsRead binary = kind_read(WsRead::Kind::Binary);
    const WsRead timeout = kind_read(WsRead::Kind::Timeout);
    struct Case {
        const char* name;
        std::deque<WsRead> script;
        int stop_after_frames;
        int stop_after_timeouts;
        ReadEnd end;
        const char* error;  // the read error handed back, if any
        bool lost_a_message;
        int frames, timeouts, reads;
    } cases[] = {
        {"may_read says no", {binary, text_read(switched), timeout}, 0, 0, ReadEnd::Done, nullptr, false, 1, 2, 4},
        {"frame handler stops", {text_read(switched), text_read(switched)}, 1, 0, ReadEnd::Stopped, nullptr, false, 1, 0, 1},
        {"time-out handler stops", {timeout, text_read(switched)}, 0, 1, ReadEnd::Stopped, nullptr, false, 0, 1, 1},
        {"close message", {binary, kind_read(WsRead::Kind::Close), text_read(switched)}, 0, 0, ReadEnd::Closed, nullptr,
         false, 0, 0, 2},
        {"read error", {text_read(switched), error_read()}, 0, 0, ReadEnd::Failed,
         "WebSocket protocol error: Connection reset without closing handshake", false, 1, 0, 2},
        {"message refused for its size", {text_read(switched), refused_read(), text_read(switched)}, 0, 0,
         ReadEnd::Failed, "Space limit exceeded: Message too long", true, 1, 0, 2},
    };
    for (auto& c : cases) {
        // Four reads is the limit the "may_read says no" case relies on to end with Done.
        const LoopRun r = run(c.script, 4, c.stop_after_frames, c.stop_after_timeouts);
        EXPECT_EQ(r.stop.end, c.end) << c.name;
        EXPECT_EQ(r.stop.error.has_value(), c.error != nullptr) << c.name;
        if (c.error && r.stop.error) {
            EXPECT_EQ(r.stop.error->text, c.error) << c.name;
        }
        EXPECT_EQ(lost_a_message(r.stop), c.lost_a_message) << c.name;
        EXPECT_EQ(r.frames, c.frames) << c.name;
        EXPECT_EQ(r.timeouts, c.timeouts) << c.name;
        EXPECT_EQ(r.reads, c.reads) << c.name;
    }
}

TEST(ReadLoop, StreamEndIsReportedWhenDebuggingOnlyWithTheReasonAlone) {
    struct Case {
        const char* name;
        ReadStop stop;
        bool debug;
        const char* line;  // nullptr: nothing
    } cases[] = {
        {"close message", {ReadEnd::Closed, std::nullopt}, true, "[ws] Reader ended: the server sent a close message\n"},
        {"read error", {ReadEnd::Failed, error_read().error}, true,
         "[ws] Reader ended: read error: WebSocket protocol error: Connection reset without closing handshake\n"},
        {"refusal", {ReadEnd::Failed, refused_read().error}, true,
         "[ws] Reader ended: a message was refused: Space limit exceeded: Message too long\n"},
        {"refusal, debugging off", {ReadEnd::Failed, refused_read().error}, false, nullptr},
        {"deadline", {ReadEnd::Done, std::nullopt}, true, nullptr},
        {"handler stopped", {ReadEnd::Stopped, std::nullopt}, true, nullptr},
    };
    for (const auto& c : cases) {
        // The switch and the capture are scoped to each case, so one case's setting and output do
        // not leak into the next.
        DebugSwitch debug(c.debug);
        CapturedDiagnostics diagnostics;
        report_stream_end("Reader", c.stop);
        // take() empties the capture, so each comparison sees only this case's line.
        EXPECT_EQ(diagnostics.take(), c.line ? c.line : "") << c.name;
    }
}
