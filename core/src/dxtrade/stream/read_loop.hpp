#pragma once
// The one read loop of the DXtrade stream, shared by all who read it.
// The initial sync, the connect's drain and the live stream differ only in
// what they hand it, and in what they make of a stream that ended.

#include "domain/error.hpp"
#include "dxtrade/stream/frames.hpp"
#include "platform/websocket.hpp"

#include <functional>
#include <optional>
#include <string_view>

namespace tolvane::dxtrade {

enum class ReadEnd {
    Done,     // may_read said no
    Stopped,  // a handler asked to stop
    Closed,   // the server sent a close message
    Failed,   // a read error other than the time-out
};

struct ReadStop {
    ReadEnd end;
    std::optional<platform::WsError> error;  // the read error, for Failed only
};

// What a loop does beside reading. Runs on the thread that owns the socket.
struct ReadLoop {
    std::function<bool()> may_read;         // asked before each read; empty: always
    std::function<bool(WsFrame)> on_frame;  // each text message, parsed; false stops
    std::function<bool()> on_timeout;       // a read that timed out; false stops; empty: read on
    // Carries an envelope cut across messages from one loop to the next on the
    // same stream; empty: this loop's own.
    FrameJoiner* joiner = nullptr;
};

// Reads one message at a time until the loop ends; binary messages are passed over.
// An envelope cut across messages is joined up to the message limit; beyond it
// the loop fails as for a message refused for its size.
ReadStop read_stream(platform::WebSocket& socket, const ReadLoop& loop);

// A stream that ended with a message refused for its size lost what that message
// held: whoever builds a snapshot from the stream cannot go on without it.
bool lost_a_message(const ReadStop& stop);

// The error for a snapshot whose stream ended inside an envelope.
BrokerError cut_off_envelope();

// "[ws] {reader} ended: {why}" when the stream area's debugging is on and the stream
// itself ended the loop (a close message or a read error). Only the reason's text is
// printed, never anything the server sent.
void report_stream_end(std::string_view reader, const ReadStop& stop);

}  // namespace tolvane::dxtrade
