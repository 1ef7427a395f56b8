// The WebSocket over TLS through SChannel: the only translation unit that
// instantiates Beast's WebSocket stream for the TLS stream. Trust comes from the
// built-in roots alone, checked by the program right after the TLS handshake,
// before the WebSocket handshake request is written; SNI is sent for host names.
#include "platform/asio/websocket_beast.hpp"

#include "platform/tls_roots.hpp"
#include "platform/windows/schannel_stream.hpp"
#include "platform/windows/server_certificate.hpp"

namespace tolvane::platform::ws_detail {
namespace {

struct WithSchannel {
    using Layer = windows::SchannelStream<TcpStream>;

    std::tuple<asio::io_context&> layer_args(asio::io_context& ioc) { return {ioc}; }

    template <class Ws, class Drive>
    std::optional<WsError> handshake(Ws& ws, const std::string& host, Clock::time_point deadline, Drive drive) {
        const auto roots = windows::load_trusted_roots(builtin_root_certificates_pem());
        if (!roots) return make_ws_error(Kind::Tls, "cannot load the built-in root certificates: " + roots.error());
        auto& stream = ws.next_layer();
        if (auto failed = stream.session().start(host)) return own_error(failed);
        bool done = false;
        beast::error_code ec;
        stream.async_handshake([&](beast::error_code e) {
            ec = e;
            done = true;
        });
        if (!drive(done, deadline)) return timed_out();
        if (ec) return own_error(ec);
        const PCCERT_CONTEXT certificate = stream.session().peer_certificate();
        bool accepted = false;
        if (certificate != nullptr) {
            accepted = windows::check_server_certificate(**roots, certificate, host).has_value();
            ::CertFreeCertificateContext(certificate);
        }
        // Worded as the OpenSSL build words a refused certificate.
        if (!accepted) return make_ws_error(Kind::Tls, "certificate verify failed (SSL routines)");
        return std::nullopt;
    }

    static std::optional<WsError> map_error(const beast::error_code& ec) {
        if (ec.category() == windows::sspi_category() || ec.category() == windows::tls_stream_category())
            return make_ws_error(Kind::Tls, ec.message());
        return std::nullopt;
    }

private:
    static WsError own_error(const beast::error_code& ec) {
        if (auto mapped = map_error(ec)) return *mapped;
        return map_common_error(ec);
    }
};

}  // namespace

Opened open_tls(const WsUrl& url, const HeaderList& headers, std::chrono::milliseconds read_timeout,
                std::chrono::milliseconds io_timeout, Clock::time_point deadline) {
    return open_socket<WithSchannel>(url, headers, read_timeout, io_timeout, deadline);
}

}  // namespace tolvane::platform::ws_detail
