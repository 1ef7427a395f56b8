// The TLS transports of the Windows build, not written yet: every TLS
// connection attempt fails with a transport error that says so.
#include "platform/http_client_transport.hpp"
#include "platform/websocket_transport.hpp"

namespace tolvane::platform {
namespace http_detail {

struct TlsSettings {};

std::expected<std::shared_ptr<TlsSettings>, std::string> make_tls_settings() {
    return std::make_shared<TlsSettings>();
}

std::expected<std::unique_ptr<Connection>, ExchangeFailure> connect_tls(const Endpoint&,
                                                                        const std::shared_ptr<TlsSettings>&,
                                                                        milliseconds) {
    return std::unexpected(ExchangeFailure{"HTTPS is not available in the Windows build"});
}

}  // namespace http_detail

namespace ws_detail {

Opened open_tls(const WsUrl&, const HeaderList&, std::chrono::milliseconds, std::chrono::milliseconds,
                Clock::time_point) {
    return make_ws_error(WsError::Kind::Tls, "secure WebSocket is not available in the Windows build");
}

}  // namespace ws_detail
}  // namespace tolvane::platform
