// The WebSocket over plain TCP: the only translation unit that instantiates
// Beast's WebSocket stream for a bare TCP stream.
#include "platform/asio/websocket_beast.hpp"

namespace tolvane::platform::ws_detail {
namespace {

struct NoTls {
    using Layer = TcpStream;
    std::tuple<asio::io_context&> layer_args(asio::io_context& ioc) { return {ioc}; }
    template <class Ws, class Drive>
    std::optional<WsError> handshake(Ws&, const std::string&, Clock::time_point, Drive) {
        return std::nullopt;
    }
    static std::optional<WsError> map_error(const beast::error_code&) { return std::nullopt; }
};

}  // namespace

Opened open_plain(const WsUrl& url, const HeaderList& headers, std::chrono::milliseconds read_timeout,
                  std::chrono::milliseconds io_timeout, Clock::time_point deadline) {
    return open_socket<NoTls>(url, headers, read_timeout, io_timeout, deadline);
}

}  // namespace tolvane::platform::ws_detail
