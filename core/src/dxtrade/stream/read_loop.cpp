#include "dxtrade/stream/read_loop.hpp"

namespace tolvane::dxtrade {

ReadEnd read_stream(platform::WebSocket& socket, const ReadLoop& loop) {
    while (!loop.may_read || loop.may_read()) {
        platform::WsRead read = socket.read();
        switch (read.kind) {
        case platform::WsRead::Kind::Text:
            if (!loop.on_frame(parse_ws_frame(read.data))) return ReadEnd::Stopped;
            break;
        case platform::WsRead::Kind::Timeout:
            if (loop.on_timeout && !loop.on_timeout()) return ReadEnd::Stopped;
            break;
        case platform::WsRead::Kind::Binary:
            break;
        case platform::WsRead::Kind::Close:
        case platform::WsRead::Kind::Error:
            return ReadEnd::StreamEnded;
        }
    }
    return ReadEnd::Done;
}

}  // namespace tolvane::dxtrade
