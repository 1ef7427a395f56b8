#pragma once
// The TLS layer under the WebSocket (OpenSSL through Asio, on both systems). Two
// units instantiate the TLS stream: websocket_tls.cpp the connect and handshakes,
// websocket_tls_io.cpp reading, writing and closing; apart, each stays small.
// The client's settings are tls_client.hpp's.

#include "platform/asio/websocket_beast.hpp"
#include "platform/tls/tls_client.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace tolvane::platform::ws_detail {

namespace ssl = asio::ssl;

struct WithTls {
    using Layer = ssl::stream<TcpStream>;

    std::tuple<asio::io_context&, ssl::context&> layer_args(asio::io_context& ioc) { return {ioc, context}; }

    template <class Ws, class Drive>
    std::optional<WsError> handshake(Ws& ws, const std::string& host, Clock::time_point deadline, Drive drive) {
        if (unsecured) return make_ws_error(Kind::Tls, *unsecured);
        auto& stream = ws.next_layer();
        if (auto failed = tls::expect_server(stream.native_handle(), host)) return make_ws_error(Kind::Tls, *failed);
        beast::error_code ec;
        bool done = false;
        stream.async_handshake(ssl::stream_base::client, [&](beast::error_code e) {
            ec = e;
            done = true;
        });
        if (!drive(done, deadline)) return timed_out();
        if (ec) return own_error(ec);
        return std::nullopt;
    }

    static std::optional<WsError> map_error(const beast::error_code& ec) {
        if (ec.category() == asio::error::get_ssl_category() || ec == ssl::error::stream_truncated)
            return make_ws_error(Kind::Tls, ec.message());
        return std::nullopt;
    }

    // Settled before the stream is made from it: a connection copies them.
    ssl::context context{tls::new_client_context()};
    std::optional<std::string> unsecured = tls::secure_client_context(context.native_handle());

private:
    static WsError own_error(const beast::error_code& ec) {
        if (auto mapped = map_error(ec)) return *mapped;
        return map_common_error(ec);
    }
};

// Instantiated in websocket_tls_io.cpp.
extern template WsRead BeastWebSocket<WithTls>::read();
extern template std::expected<void, WsError> BeastWebSocket<WithTls>::send_text(std::string_view text);
extern template void BeastWebSocket<WithTls>::send_close_without_status();

}  // namespace tolvane::platform::ws_detail
