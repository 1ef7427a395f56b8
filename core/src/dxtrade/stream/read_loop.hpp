#pragma once
// The one read loop of the DXtrade stream, shared by all who read it.
// The initial sync, the connect's drain and the live stream differ only in
// what they hand it.

#include "dxtrade/stream/frames.hpp"
#include "platform/websocket.hpp"

#include <functional>

namespace tolvane::dxtrade {

enum class ReadEnd {
    Done,         // may_read said no
    Stopped,      // a handler asked to stop
    StreamEnded,  // a close message, or a read error other than the time-out
};

// What a loop does beside reading. Runs on the thread that owns the socket.
struct ReadLoop {
    std::function<bool()> may_read;         // asked before each read; empty: always
    std::function<bool(WsFrame)> on_frame;  // each text message, parsed; false stops
    std::function<bool()> on_timeout;       // a read that timed out; false stops; empty: read on
};

// Reads one message at a time until the loop ends; binary messages are passed over.
ReadEnd read_stream(platform::WebSocket& socket, const ReadLoop& loop);

}  // namespace tolvane::dxtrade
