// The WebSocket over TLS: the connect and its handshakes.
#include "platform/tls/websocket_tls.hpp"

namespace tolvane::platform::ws_detail {

Opened open_tls(const WsUrl& url, const HeaderList& headers, std::chrono::milliseconds read_timeout,
                std::chrono::milliseconds io_timeout, Clock::time_point deadline) {
    return open_socket<WithTls>(url, headers, read_timeout, io_timeout, deadline);
}

}  // namespace tolvane::platform::ws_detail
