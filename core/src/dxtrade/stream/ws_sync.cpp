#include "dxtrade/stream/frames.hpp"
#include "dxtrade/stream/to_events.hpp"
#include "dxtrade/stream/ws.hpp"

#include <variant>

namespace tolvane::dxtrade {
namespace {

using Clock = std::chrono::steady_clock;

enum class PhaseEnd { Deadline, FrameDone, StreamEnded };

// Reads until the deadline has passed (checked between reads), `on_frame` says a frame
// ends the phase, or a close or a read error ends the stream. Time-outs and non-text
// messages only lead to the next read.
template <class OnFrame>
PhaseEnd read_phase(platform::WebSocket& socket, Clock::time_point deadline, OnFrame on_frame) {
    while (Clock::now() <= deadline) {
        auto read = socket.read();
        switch (read.kind) {
        case platform::WsRead::Kind::Text:
            if (on_frame(parse_ws_frame(read.data))) return PhaseEnd::FrameDone;
            break;
        case platform::WsRead::Kind::Close:
        case platform::WsRead::Kind::Error:
            return PhaseEnd::StreamEnded;
        case platform::WsRead::Kind::Binary:
        case platform::WsRead::Kind::Timeout:
            break;
        }
    }
    return PhaseEnd::Deadline;
}

}  // namespace

void apply_ws_message(BrokerState& state, WsMessage message) {
    for (auto& event : ws_message_to_events(std::move(message))) state.apply_event(std::move(event));
}

InitialSync sync_initial_state(platform::WebSocket& socket, const Timings& timings) {
    InitialSync sync;
    set_ws_read_timeout(socket, timings.sync_read_timeout);

    // First phase: until a frame that carried the account list.
    const auto first = read_phase(socket, Clock::now() + timings.sync_accounts_deadline, [&](WsFrame frame) {
        if (frame.tracking_id) sync.tracking_id = std::move(*frame.tracking_id);
        bool had_accounts = false;
        for (auto& message : frame.messages) {
            had_accounts = had_accounts || std::holds_alternative<msg::Accounts>(message);
            apply_ws_message(sync.state, std::move(message));
        }
        return had_accounts;
    });

    // Second phase: a short settle for what the server sends right after the accounts.
    if (first == PhaseEnd::FrameDone) {
        read_phase(socket, Clock::now() + timings.sync_settle, [&](WsFrame frame) {
            if (frame.tracking_id && sync.tracking_id.empty()) sync.tracking_id = std::move(*frame.tracking_id);
            for (auto& message : frame.messages) apply_ws_message(sync.state, std::move(message));
            return false;
        });
    }

    sync.state.status = "Connected";
    sync.state.connected = true;
    return sync;
}

}  // namespace tolvane::dxtrade
