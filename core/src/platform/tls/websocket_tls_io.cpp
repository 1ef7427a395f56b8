// The WebSocket over TLS: reading, writing and closing an open stream.
#include "platform/tls/websocket_tls.hpp"

namespace tolvane::platform::ws_detail {

template WsRead BeastWebSocket<WithTls>::read();
template std::expected<void, WsError> BeastWebSocket<WithTls>::send_text(std::string_view text);
template void BeastWebSocket<WithTls>::send_close_without_status();

}  // namespace tolvane::platform::ws_detail
