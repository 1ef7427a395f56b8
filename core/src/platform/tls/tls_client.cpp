#include "platform/tls/tls_client.hpp"

#include "platform/tls/tls_verify.hpp"
#include "platform/tls_roots.hpp"

#include <boost/asio/ip/address.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string_view>

namespace tolvane::platform::tls {
namespace {

// Every certificate of the PEM text into the context's store; an empty text or
// one certificate that does not read fails the lot.
bool add_roots(SSL_CTX* context, std::string_view pem) {
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    const std::unique_ptr<BIO, decltype(&BIO_free)> input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                          BIO_free);
    if (store == nullptr || input == nullptr) return false;
    int added = 0;
    ERR_clear_error();
    while (X509* root = PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr)) {
        const bool ok = X509_STORE_add_cert(store, root) == 1;
        X509_free(root);
        if (!ok) return false;
        ++added;
    }
    // The end of the text reads as "no start line"; anything else is a broken certificate.
    const unsigned long last = ERR_peek_last_error();
    const bool at_end = ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    return added > 0 && at_end;
}

}  // namespace

SSL_CTX* new_client_context() {
    // Later loads of the configuration become no-ops once this has run.
    if (OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) return nullptr;
    return SSL_CTX_new(TLS_client_method());
}

std::optional<std::string> secure_client_context(SSL_CTX* context) {
    if (context == nullptr) return "no TLS context";
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) return "cannot set the lowest TLS version";
    SSL_CTX_set_security_level(context, 2);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    if (!add_roots(context, builtin_root_certificates_pem())) return "cannot load the built-in root certificates";
    return std::nullopt;
}

std::optional<std::string> expect_server(SSL* connection, const std::string& host) {
    boost::system::error_code not_ip;
    boost::asio::ip::make_address(host, not_ip);
    // SNI carries host names only, never address literals.
    if (not_ip && SSL_set_tlsext_host_name(connection, host.c_str()) != 1) return "cannot set the server name";
    // Asio's host name check falls back to the common name; OpenSSL's own does not.
    if (!require_peer_name(SSL_get0_param(connection), host)) return "cannot set the name to verify";
    return std::nullopt;
}

}  // namespace tolvane::platform::tls
