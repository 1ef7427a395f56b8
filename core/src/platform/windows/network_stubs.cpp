// The HTTP and WebSocket transports of the Windows build, not written yet:
// every connection attempt fails with a transport error that says so.
#include "platform/http_client_transport.hpp"
#include "platform/websocket_transport.hpp"

namespace tolvane::platform {
namespace http_detail {

struct TlsSettings {};

namespace {

constexpr const char* no_http_text = "HTTP is not available in the Windows build";
constexpr const char* no_https_text = "HTTPS is not available in the Windows build";

}  // namespace

std::expected<std::shared_ptr<TlsSettings>, std::string> make_tls_settings() {
    return std::make_shared<TlsSettings>();
}

std::expected<std::unique_ptr<Connection>, ExchangeFailure> connect_plain(const Endpoint&, milliseconds) {
    return std::unexpected(ExchangeFailure{no_http_text});
}

std::expected<std::unique_ptr<Connection>, ExchangeFailure> connect_tls(const Endpoint&,
                                                                        const std::shared_ptr<TlsSettings>&,
                                                                        milliseconds) {
    return std::unexpected(ExchangeFailure{no_https_text});
}

}  // namespace http_detail

namespace ws_detail {

Opened open_plain(const WsUrl&, const HeaderList&, std::chrono::milliseconds, std::chrono::milliseconds,
                  Clock::time_point) {
    return make_ws_error(WsError::Kind::Io, "WebSocket is not available in the Windows build");
}

Opened open_tls(const WsUrl&, const HeaderList&, std::chrono::milliseconds, std::chrono::milliseconds,
                Clock::time_point) {
    return make_ws_error(WsError::Kind::Tls, "secure WebSocket is not available in the Windows build");
}

}  // namespace ws_detail
}  // namespace tolvane::platform
