// A table of server chains, each with the verdict the program's TLS client must
// give, run on both systems through the same OpenSSL settings.
#include "platform/tls/tls_client.hpp"
#include "core/platform/server_certificate_cases.hpp"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>
#include <string_view>

#include "test_certificates.inc"

namespace {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct StoreContextFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct ChainFree {
    void operator()(STACK_OF(X509) * chain) const { sk_X509_pop_free(chain, X509_free); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

Certificate certificate_of(std::string_view name) {
    for (const TestCertificate& certificate : test_certificates) {
        if (name != certificate.name) continue;
        const std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new_mem_buf(certificate.pem, -1), BIO_free);
        return Certificate(PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr));
    }
    return nullptr;
}

// What the program's own client settings make of the chain the server sent
// (leaf first), verified as the handshake verifies it, with the table's roots in
// place of the built-in ones.
std::string client_verdict(const tolvane::testing::ServerCertificateCase& c) {
    namespace tls = tolvane::platform::tls;
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> client(tls::new_client_context(), SSL_CTX_free);
    if (auto failed = tls::secure_client_context(client.get())) return *failed;
    X509_STORE* store = X509_STORE_new();
    SSL_CTX_set_cert_store(client.get(), store);
    for (const char* name : tolvane::testing::trusted_test_roots) {
        const Certificate root = certificate_of(name);
        if (!root || X509_STORE_add_cert(store, root.get()) != 1) return std::string("no root ") + name;
    }
    const std::unique_ptr<SSL, decltype(&SSL_free)> connection(SSL_new(client.get()), SSL_free);
    if (!connection) return "no connection";
    if (auto failed = tls::expect_server(connection.get(), c.host)) return *failed;

    const std::unique_ptr<STACK_OF(X509), ChainFree> chain(sk_X509_new_null());
    Certificate leaf = certificate_of(c.leaf);
    if (!leaf) return std::string("no certificate ") + c.leaf;
    X509* leaf_view = leaf.get();
    sk_X509_push(chain.get(), leaf.release());
    for (const char* name : c.sent) {
        Certificate sent = certificate_of(name);
        if (!sent) return std::string("no certificate ") + name;
        sk_X509_push(chain.get(), sent.release());
    }
    // As OpenSSL's client runs it on the chain a server sends.
    const std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
    if (X509_STORE_CTX_init(context.get(), store, leaf_view, chain.get()) != 1) return "no context";
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_auth_level(param, SSL_get_security_level(connection.get()));
    X509_STORE_CTX_set_default(context.get(), "ssl_server");
    X509_VERIFY_PARAM_set1(param, SSL_get0_param(connection.get()));
    if (X509_verify_cert(context.get()) == 1) return {};
    return X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
}

TEST(ServerCertificateOpenSsl, EveryRowIsOpenSslsVerdict) {
    for (const tolvane::testing::ServerCertificateCase& c : tolvane::testing::server_certificate_cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(client_verdict(c), c.refusal);
    }
}

}  // namespace
