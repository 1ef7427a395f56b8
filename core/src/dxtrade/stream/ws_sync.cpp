#include "dxtrade/stream/frames.hpp"
#include "dxtrade/stream/read_loop.hpp"
#include "dxtrade/stream/to_events.hpp"
#include "dxtrade/stream/ws.hpp"
#include "dxtrade/transport_errors.hpp"

#include <optional>
#include <variant>

namespace tolvane::dxtrade {
namespace {

using Clock = std::chrono::steady_clock;

// A phase reads until its deadline has passed, checked between reads only.
std::function<bool()> until(Clock::time_point deadline) {
    return [deadline] { return Clock::now() <= deadline; };
}

// A stream that broke off (a reset, its end without a close message, a protocol
// error) may have held back anything: what arrived is no snapshot of the account.
std::optional<BrokerError> broke_off(const ReadStop& stop) {
    if (stop.end != ReadEnd::Failed || !stop.error) return std::nullopt;
    return ws_error(*stop.error);
}

}  // namespace

void apply_ws_message(BrokerState& state, WsMessage message) {
    for (auto& event : ws_message_to_events(std::move(message))) state.apply_event(std::move(event));
}

Result<InitialSync> sync_initial_state(platform::WebSocket& socket, const Timings& timings) {
    InitialSync sync;
    set_ws_read_timeout(socket, timings.sync_read_timeout);
    // One stream: an envelope cut at the end of the accounts frame goes on in the settle.
    FrameJoiner joiner;

    // First phase: until a frame that carried the account list.
    const ReadStop first = read_stream(socket, {
        .may_read = until(Clock::now() + timings.sync_accounts_deadline),
        .on_frame = [&](WsFrame frame) {
            if (frame.tracking_id) sync.tracking_id = std::move(*frame.tracking_id);
            sync.gaps.note(frame);
            bool had_accounts = false;
            for (auto& message : frame.messages) {
                had_accounts = had_accounts || std::holds_alternative<msg::Accounts>(message);
                apply_ws_message(sync.state, std::move(message));
            }
            return !had_accounts;
        },
        .on_timeout = {},
        .joiner = &joiner,
    });
    report_stream_end("Initial sync (before the account list)", first);
    // The snapshot would lack what the refused message held, and say nothing of it.
    if (lost_a_message(first)) return std::unexpected(ws_error(*first.error));
    sync.fault = broke_off(first);
    const bool had_accounts = first.end == ReadEnd::Stopped;
    if (!had_accounts && !sync.fault) sync.fault = BrokerError::websocket("No account list arrived on the stream");

    // Second phase: a short settle for what the server sends right after the accounts.
    if (had_accounts) {
        const ReadStop second = read_stream(socket, {
            .may_read = until(Clock::now() + timings.sync_settle),
            .on_frame = [&](WsFrame frame) {
                if (frame.tracking_id && sync.tracking_id.empty()) sync.tracking_id = std::move(*frame.tracking_id);
                sync.gaps.note(frame);
                for (auto& message : frame.messages) apply_ws_message(sync.state, std::move(message));
                return true;
            },
            .on_timeout = {},
            .joiner = &joiner,
        });
        report_stream_end("Initial sync (after the account list)", second);
        if (lost_a_message(second)) return std::unexpected(ws_error(*second.error));
        sync.fault = broke_off(second);
        // What the server sends right after the accounts (metrics, positions, orders)
        // did not all come: the account would look empty.
        if (!sync.fault && second.end == ReadEnd::Closed)
            sync.fault = BrokerError::websocket("The server closed the stream before the account's data was complete");
    }
    if (!sync.fault && joiner.holding()) sync.fault = cut_off_envelope();

    sync.state.status = "Connected";
    sync.state.connected = true;
    return sync;
}

}  // namespace tolvane::dxtrade
