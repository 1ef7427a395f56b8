// HTTP over TLS through SChannel: the only translation unit that instantiates
// Beast's reader for the TLS stream. Trust comes from the built-in roots alone,
// checked by the program right after the handshake, before the request is
// written; SNI is sent for host names.
#include "platform/asio/http_client_beast.hpp"

#include "platform/tls_roots.hpp"
#include "platform/windows/schannel_stream.hpp"
#include "platform/windows/server_certificate.hpp"

namespace tolvane::platform::http_detail {

// Settings that every TLS connection from one make_tls_settings call shares. Each connection keeps
// its own shared pointer, so the roots stay alive while any connection still holds them.
struct TlsSettings {
    std::shared_ptr<const windows::TrustedRoots> roots;
};

namespace {

using windows::SchannelStream;

// One TLS connection with its own io_context. open must succeed before exchange is used;
// connect_tls makes sure of that by dropping any connection whose open failed.
class TlsConnection final : public Connection {
public:
    explicit TlsConnection(std::shared_ptr<TlsSettings> settings) : settings_(std::move(settings)), stream_(ioc_) {}

    // The steps run in order: TCP connect, start the session with the host, handshake, then check
    // the peer certificate. Connect and handshake share one deadline, so the whole open stays
    // within `timeout`. Nothing is written until exchange, so a refused certificate means no
    // request went out.
    std::optional<ExchangeFailure> open(const Endpoint& endpoint, milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        if (auto failed = connect_socket(ioc_, stream_.next_layer(), endpoint, deadline, timeout)) return failed;
        const std::string text = "TLS handshake with " + endpoint.host + " failed: ";
        if (auto failed = stream_.session().start(endpoint.host)) return ExchangeFailure{text + failed.message()};
        const auto handshake = handshake_within(ioc_, stream_.next_layer(), endpoint, deadline, timeout,
                                                [&](auto handler) { stream_.async_handshake(handler); });
        if (!handshake) return handshake.error();
        if (*handshake) return ExchangeFailure{text + os_text(*handshake)};
        const PCCERT_CONTEXT certificate = stream_.session().peer_certificate();
        if (certificate == nullptr) return ExchangeFailure{text + "certificate refused (no certificate)"};
        // The context is freed right after the check, whether the check passed or not. The failure
        // path below therefore holds no context.
        auto checked = windows::check_server_certificate(*settings_->roots, certificate, endpoint.host);
        ::CertFreeCertificateContext(certificate);
        if (!checked) return ExchangeFailure{text + "certificate refused (" + checked.error() + ")"};
        return std::nullopt;
    }

    std::expected<WireReply, ExchangeFailure> exchange(std::string_view head, std::string_view body,
                                                        milliseconds stall) override {
        // The predicate names the errors taken as the peer closing the stream: end of file on the
        // socket, and a TLS stream that ends without its closing record.
        return exchange_on(ioc_, stream_, stream_.next_layer(), head, body, stall, [](const error_code& ec) {
            return ec == asio::error::eof || ec == windows::TlsErrc::stream_truncated;
        });
    }

    // Bytes the socket no longer shows may wait inside the TLS layer.
    bool idle_and_open() override {
        return !stream_.session().holds_input() && socket_quiet(stream_.next_layer());
    }

private:
    std::shared_ptr<TlsSettings> settings_;
    // The concurrency hint of 1 tells asio that this context is run by a single thread.
    asio::io_context ioc_{1};
    // Declared after ioc_, so the stream is built on a live io_context and is destroyed before it.
    SchannelStream<tcp::socket> stream_;
};

}  // namespace

// Parses the built-in PEM roots into the settings that all connections then share. If parsing
// fails, the error is returned as text and no settings are made.
std::expected<std::shared_ptr<TlsSettings>, std::string> make_tls_settings() {
    auto roots = windows::load_trusted_roots(builtin_root_certificates_pem());
    if (!roots) return std::unexpected("TLS: cannot load the built-in root certificates: " + roots.error());
    auto settings = std::make_shared<TlsSettings>();
    settings->roots = std::move(*roots);
    return settings;
}

// If open fails, the half-open connection is destroyed here, together with its socket, before the
// failure is returned.
std::expected<std::unique_ptr<Connection>, ExchangeFailure> connect_tls(const Endpoint& endpoint,
                                                                        const std::shared_ptr<TlsSettings>& tls,
                                                                        milliseconds timeout) {
    auto connection = std::make_unique<TlsConnection>(tls);
    if (auto failed = connection->open(endpoint, timeout)) return std::unexpected(std::move(*failed));
    return connection;
}

}  // namespace tolvane::platform::http_detail
