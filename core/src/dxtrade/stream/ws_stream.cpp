#include "dxtrade/stream/frames.hpp"
#include "dxtrade/stream/read_loop.hpp"
#include "dxtrade/stream/to_events.hpp"
#include "dxtrade/stream/ws.hpp"

#include <system_error>
#include <thread>

namespace tolvane::dxtrade {
namespace {

// Forwards the stream's frames as events until the stream ends or a send fails.
void forward_events(platform::WebSocket& socket, const Sender<BrokerEvent>& sender, StreamEnd& end) {
    const ReadStop stop = read_stream(socket, {
        .may_read = {},
        .on_frame = [&](WsFrame frame) {
            // Orders are what a listener waits for: one it cannot be given is no silence.
            for (const auto& unread : frame.unread)
                if (unread.type == "ORDERS") end.note_unreadable(unread.type, unread.reason);
            // A tracking id announced on the live stream is of no use any more.
            for (auto& message : frame.messages)
                for (auto& event : ws_message_to_events(std::move(message)))
                    if (!sender.send(std::move(event))) return false;
            return true;
        },
        .on_timeout = [&] { return sender.send(event::Idle{}); },
    });
    report_stream_end("Live stream", stop);
    // Before the sender goes: a receiver that sees the channel closed reads this.
    if (stop.end == ReadEnd::Failed) end.set_fault(stop.error ? stop.error->text : std::string("read error"));
}

}  // namespace

void ws_reader_thread(std::unique_ptr<platform::WebSocket> socket, Sender<BrokerEvent> sender,
                      std::shared_ptr<StreamEnd> end) {
    try {
        forward_events(*socket, sender, *end);
        socket->send_close_without_status();
    } catch (...) {
        // A broken invariant on the stream thread ends this thread only: the
        // sender goes with it and the receiver sees the stream closed.
    }
}

Result<EventStream> start_dx_event_stream(std::unique_ptr<platform::WebSocket> socket, const Timings& timings) {
    auto [sender, receiver] = make_channel<BrokerEvent>();
    // A starter run a second time has no socket left: its channel is closed at once.
    if (!socket) return EventStream{std::move(receiver), std::thread()};
    set_ws_read_timeout(*socket, timings.live_read_timeout);
    auto end = std::make_shared<StreamEnd>();
    try {
        std::thread reader(ws_reader_thread, std::move(socket), std::move(sender), end);
        return EventStream{std::move(receiver), std::move(reader), std::move(end)};
    } catch (const std::system_error&) {
        return std::unexpected(BrokerError::internal("failed to spawn thread"));
    }
}

EventStreamStarter make_dx_event_stream_starter(std::unique_ptr<platform::WebSocket> socket, const Timings& timings) {
    return [socket = std::move(socket), timings]() mutable { return start_dx_event_stream(std::move(socket), timings); };
}

}  // namespace tolvane::dxtrade
