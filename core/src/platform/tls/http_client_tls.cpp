// HTTP over TLS (OpenSSL through Asio, on both systems): the only translation
// unit that instantiates Beast's reader for a TLS stream. The client's settings
// are tls_client.hpp's.
#include "platform/asio/http_client_beast.hpp"

#include "platform/tls/tls_client.hpp"

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace tolvane::platform::http_detail {

namespace ssl = asio::ssl;

// Every connection made from these settings shares them; make_tls_settings configures the context
// once, and each stream copies its settings when it is made.
struct TlsSettings {
    ssl::context context{tls::new_client_context()};
};

namespace {

class TlsConnection final : public Connection {
public:
    // The shared pointer keeps the context alive for the stream's whole life, even after every
    // other holder drops it.
    explicit TlsConnection(std::shared_ptr<TlsSettings> settings)
        : settings_(std::move(settings)), stream_(ioc_, settings_->context) {}

    // Gives nullopt on success, else the failure text; one deadline spans both the TCP connect and
    // the handshake, so a slow connect leaves less time for TLS.
    std::optional<ExchangeFailure> open(const Endpoint& endpoint, milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        if (auto failed = connect_socket(ioc_, stream_.next_layer(), endpoint, deadline, timeout)) return failed;
        // This must come before the handshake, because the server name and the required peer name
        // are used when the handshake is built and the certificate is checked.
        if (auto failed = tls::expect_server(stream_.native_handle(), endpoint.host))
            return ExchangeFailure{"TLS: " + *failed};
        const auto handshake = handshake_within(ioc_, stream_.next_layer(), endpoint, deadline, timeout,
                                                [&](auto handler) {
                                                    stream_.async_handshake(ssl::stream_base::client, handler);
                                                });
        // An unexpected result is a failure from handshake_within itself and is passed on
        // unchanged; otherwise the value is the handshake's own error code.
        if (!handshake) return handshake.error();
        if (const error_code& ec = *handshake) {
            std::string text = "TLS handshake with " + endpoint.host + " failed: ";
            // A refused certificate is reported first with OpenSSL's verification reason, so the
            // text says why trust failed rather than only that the handshake did.
            const long verified = SSL_get_verify_result(stream_.native_handle());
            if (verified != X509_V_OK) return ExchangeFailure{text + "certificate refused (" +
                                                              X509_verify_cert_error_string(verified) + ")"};
            // Other TLS errors use OpenSSL's message, and errors of any other category go through
            // os_text.
            if (ec.category() == asio::error::get_ssl_category()) return ExchangeFailure{text + ec.message()};
            return ExchangeFailure{text + os_text(ec)};
        }
        return std::nullopt;
    }

    std::expected<WireReply, ExchangeFailure> exchange(std::string_view head, std::string_view body,
                                                        milliseconds stall,
                                                        milliseconds limit) override {
        // Tells exchange_on which errors mean the peer closed the stream: a plain EOF, or a close
        // without the TLS close_notify.
        return exchange_on(ioc_, stream_, stream_.next_layer(), head, body, stall, limit, [](const error_code& ec) {
            return ec == asio::error::eof || ec == ssl::error::stream_truncated;
        });
    }

    // Bytes the socket no longer shows may wait inside the TLS layer: decrypted or
    // unprocessed in OpenSSL, or read from the socket into the stream's input BIO.
    bool idle_and_open() override {
        SSL* ssl = stream_.native_handle();
        // SSL_pending counts decrypted bytes ready to read; SSL_has_pending also covers records
        // not yet processed.
        if (SSL_pending(ssl) > 0 || SSL_has_pending(ssl) == 1) return false;
        // Raw bytes already pulled from the socket into the read BIO are invisible to poll.
        if (BIO* input = SSL_get_rbio(ssl); input != nullptr && BIO_ctrl_pending(input) > 0) return false;
        return socket_quiet(stream_.next_layer());
    }

private:
    // Declaration order matters: the stream goes before the contexts it uses.
    std::shared_ptr<TlsSettings> settings_;
    // Each connection owns its own io_context, hinted for a single thread.
    asio::io_context ioc_{1};
    ssl::stream<tcp::socket> stream_;
};

}  // namespace

// A failure to secure the context comes back as text, so settings that are only half configured
// never reach a connection.
std::expected<std::shared_ptr<TlsSettings>, std::string> make_tls_settings() {
    auto settings = std::make_shared<TlsSettings>();
    if (auto failed = tls::secure_client_context(settings->context.native_handle()))
        return std::unexpected("TLS: " + *failed);
    return settings;
}

std::expected<std::unique_ptr<Connection>, ExchangeFailure> connect_tls(const Endpoint& endpoint,
                                                                        const std::shared_ptr<TlsSettings>& tls,
                                                                        milliseconds timeout) {
    // If open fails, the connection is destroyed here and only the failure is returned.
    auto connection = std::make_unique<TlsConnection>(tls);
    if (auto failed = connection->open(endpoint, timeout)) return std::unexpected(std::move(*failed));
    return connection;
}

}  // namespace tolvane::platform::http_detail
