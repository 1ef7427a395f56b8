// HTTP over TLS (OpenSSL through Asio): the only translation unit that
// instantiates Beast's reader for a TLS stream. Trust comes from the built-in
// roots alone; the peer's certificate must name the host among its alternative
// names; SNI is sent for host names.
#include "platform/asio/http_client_beast.hpp"

#include "platform/tls/tls_verify.hpp"
#include "platform/tls_roots.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace tolvane::platform::http_detail {

namespace ssl = asio::ssl;

struct TlsSettings {
    ssl::context context{ssl::context::tls_client};
};

namespace {

class TlsConnection final : public Connection {
public:
    explicit TlsConnection(std::shared_ptr<TlsSettings> settings)
        : settings_(std::move(settings)), stream_(ioc_, settings_->context) {}

    std::optional<ExchangeFailure> open(const Endpoint& endpoint, milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        if (auto failed = connect_socket(ioc_, stream_.next_layer(), endpoint, deadline, timeout)) return failed;
        error_code not_ip;
        asio::ip::make_address(endpoint.host, not_ip);
        // SNI carries host names only, never address literals.
        if (not_ip && SSL_set_tlsext_host_name(stream_.native_handle(), endpoint.host.c_str()) != 1)
            return ExchangeFailure{"TLS: cannot set the server name"};
        stream_.set_verify_mode(ssl::verify_peer);
        if (!require_peer_name(SSL_get0_param(stream_.native_handle()), endpoint.host))
            return ExchangeFailure{"TLS: cannot set the name to verify"};
        const auto handshake = handshake_within(ioc_, stream_.next_layer(), endpoint, deadline, timeout,
                                                [&](auto handler) {
                                                    stream_.async_handshake(ssl::stream_base::client, handler);
                                                });
        if (!handshake) return handshake.error();
        if (const error_code& ec = *handshake) {
            std::string text = "TLS handshake with " + endpoint.host + " failed: ";
            const long verified = SSL_get_verify_result(stream_.native_handle());
            if (verified != X509_V_OK) return ExchangeFailure{text + "certificate refused (" +
                                                              X509_verify_cert_error_string(verified) + ")"};
            if (ec.category() == asio::error::get_ssl_category()) return ExchangeFailure{text + ec.message()};
            return ExchangeFailure{text + os_text(ec)};
        }
        return std::nullopt;
    }

    std::expected<WireReply, ExchangeFailure> exchange(std::string_view head, std::string_view body,
                                                        milliseconds stall) override {
        return exchange_on(ioc_, stream_, stream_.next_layer(), head, body, stall, [](const error_code& ec) {
            return ec == asio::error::eof || ec == ssl::error::stream_truncated;
        });
    }

    // Bytes the socket no longer shows may wait inside the TLS layer: decrypted or
    // unprocessed in OpenSSL, or read from the socket into the stream's input BIO.
    bool idle_and_open() override {
        SSL* ssl = stream_.native_handle();
        if (SSL_pending(ssl) > 0 || SSL_has_pending(ssl) == 1) return false;
        if (BIO* input = SSL_get_rbio(ssl); input != nullptr && BIO_ctrl_pending(input) > 0) return false;
        return socket_quiet(stream_.next_layer());
    }

private:
    // Declaration order matters: the stream goes before the contexts it uses.
    std::shared_ptr<TlsSettings> settings_;
    asio::io_context ioc_{1};
    ssl::stream<tcp::socket> stream_;
};

}  // namespace

std::expected<std::shared_ptr<TlsSettings>, std::string> make_tls_settings() {
    auto settings = std::make_shared<TlsSettings>();
    const auto roots = builtin_root_certificates_pem();
    error_code ec;
    settings->context.add_certificate_authority(asio::buffer(roots.data(), roots.size()), ec);
    if (ec) return std::unexpected("TLS: cannot load the built-in root certificates: " + ec.message());
    return settings;
}

std::expected<std::unique_ptr<Connection>, ExchangeFailure> connect_tls(const Endpoint& endpoint,
                                                                        const std::shared_ptr<TlsSettings>& tls,
                                                                        milliseconds timeout) {
    auto connection = std::make_unique<TlsConnection>(tls);
    if (auto failed = connection->open(endpoint, timeout)) return std::unexpected(std::move(*failed));
    return connection;
}

}  // namespace tolvane::platform::http_detail
