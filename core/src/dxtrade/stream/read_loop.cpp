/*
 * Runs the one socket read loop. Text messages pass through a FrameJoiner into the caller's
 * `on_frame`, time-outs go to `on_timeout`, and the loop returns a ReadStop that says why it
 * ended. `lost_a_message` and `report_stream_end` interpret that ReadStop afterwards, and
 * `cut_off_envelope` supplies the error for a snapshot left inside an envelope.
 */
#include "dxtrade/stream/read_loop.hpp"

#include "domain/debug.hpp"
#include "domain/diagnostics.hpp"

#include <string>

namespace tolvane::dxtrade {

ReadStop read_stream(platform::WebSocket& socket, const ReadLoop& loop) {
    FrameJoiner own;
    // A borrowed joiner keeps a partly received envelope for the next loop on the same stream. The
    // local one is dropped on return, together with anything it still holds.
    FrameJoiner& joiner = loop.joiner ? *loop.joiner : own;
    // An empty `may_read` never stops the loop; only a handler, a close message or an error does.
    while (!loop.may_read || loop.may_read()) {
        platform::WsRead read = socket.read();
        switch (read.kind) {
        case platform::WsRead::Kind::Text:
            // The limit counts bytes already held plus the new message. An envelope growing over
            // several messages is therefore refused as soon as the total passes the limit. For
            // example, with a limit of 1000, 900 held bytes plus a 200-byte message fail the loop.
            if (joiner.held_bytes() + read.data.size() > platform::max_ws_message_bytes)
                return {ReadEnd::Failed, platform::make_ws_error(platform::WsError::Kind::Capacity, "Message too long")};
            if (!loop.on_frame(joiner.take(read.data))) return {ReadEnd::Stopped, std::nullopt};
            break;
        case platform::WsRead::Kind::Timeout:
            // An empty `on_timeout` simply reads again.
            if (loop.on_timeout && !loop.on_timeout()) return {ReadEnd::Stopped, std::nullopt};
            break;
        case platform::WsRead::Kind::Binary:
            break;
        case platform::WsRead::Kind::Close:
            return {ReadEnd::Closed, std::nullopt};
        case platform::WsRead::Kind::Error:
            return {ReadEnd::Failed, std::move(read.error)};
        }
    }
    return {ReadEnd::Done, std::nullopt};
}

// Only a Failed end whose error is of Capacity kind counts as a lost message. Other read errors do
// not.
bool lost_a_message(const ReadStop& stop) {
    return stop.end == ReadEnd::Failed && stop.error && stop.error->kind == platform::WsError::Kind::Capacity;
}

BrokerError cut_off_envelope() {
    return BrokerError::websocket("The stream ended inside a message: its rest never arrived");
}

void report_stream_end(std::string_view reader, const ReadStop& stop) {
    // Done and Stopped fall through to the bare return below: the caller ended those loops, so
    // nothing is printed.
    if (!debug_enabled(DebugArea::Stream)) return;
    std::string why;
    if (stop.end == ReadEnd::Closed) why = "the server sent a close message";
    else if (lost_a_message(stop)) why = "a message was refused: " + stop.error->text;
    else if (stop.end == ReadEnd::Failed) why = "read error: " + (stop.error ? stop.error->text : std::string());
    else return;
    diagnostic_line("[ws] " + std::string(reader) + " ended: " + why);
}

}  // namespace tolvane::dxtrade
