// The secure WebSocket of the Windows build, not written yet: every attempt
// fails with a TLS error that says so.
#include "platform/websocket_transport.hpp"

namespace tolvane::platform {
namespace ws_detail {

Opened open_tls(const WsUrl&, const HeaderList&, std::chrono::milliseconds, std::chrono::milliseconds,
                Clock::time_point) {
    return make_ws_error(WsError::Kind::Tls, "secure WebSocket is not available in the Windows build");
}

}  // namespace ws_detail
}  // namespace tolvane::platform
