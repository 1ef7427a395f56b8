#pragma once
// The TLS layer under the WebSocket (OpenSSL through Asio). Two units instantiate
// the TLS stream: websocket_tls.cpp the connect and handshakes,
// websocket_tls_io.cpp reading, writing and closing; apart, each stays small.
// Trust comes from the built-in roots alone, the peer's certificate must name the
// host among its alternative names, and SNI is sent for host names.

#include "platform/tls/tls_verify.hpp"
#include "platform/asio/websocket_beast.hpp"
#include "platform/tls_roots.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace tolvane::platform::ws_detail {

namespace ssl = asio::ssl;

struct WithTls {
    using Layer = ssl::stream<TcpStream>;

    std::tuple<asio::io_context&, ssl::context&> layer_args(asio::io_context& ioc) { return {ioc, context}; }

    template <class Ws, class Drive>
    std::optional<WsError> handshake(Ws& ws, const std::string& host, Clock::time_point deadline, Drive drive) {
        beast::error_code ec;
        const auto roots = builtin_root_certificates_pem();
        context.add_certificate_authority(asio::buffer(roots.data(), roots.size()), ec);
        if (ec) return own_error(ec);
        auto& stream = ws.next_layer();
        beast::error_code not_ip;
        asio::ip::make_address(host, not_ip);
        // SNI carries host names only, never address literals.
        if (not_ip && SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()) != 1)
            return make_ws_error(Kind::Tls, "cannot set the server name");
        stream.set_verify_mode(ssl::verify_peer);
        // Asio's host name check falls back to the common name; OpenSSL's own does not.
        if (!require_peer_name(SSL_get0_param(stream.native_handle()), host))
            return make_ws_error(Kind::Tls, "cannot set the name to verify");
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

    ssl::context context{ssl::context::tls_client};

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
