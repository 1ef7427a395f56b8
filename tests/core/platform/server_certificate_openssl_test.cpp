// The Windows server check's table of chains, verified by OpenSSL as the Linux
// build's TLS clients verify a server: so that both builds say the same of each
// chain, every row must hold here too.
#include "platform/tls/tls_verify.hpp"
#include "windows/server_certificate_cases.hpp"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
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
struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreContextFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct ParamFree {
    void operator()(X509_VERIFY_PARAM* param) const { X509_VERIFY_PARAM_free(param); }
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

// What an SSL_CTX at the default security level, holding the test roots as its
// store, with verify_peer and the host required, makes of the chain the server
// sent (leaf first), as the handshake's own verification runs it.
std::string openssl_verdict(const tolvane::testing::ServerCertificateCase& c) {
    const std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    for (const char* name : tolvane::testing::trusted_test_roots) {
        const Certificate root = certificate_of(name);
        if (!root || X509_STORE_add_cert(store.get(), root.get()) != 1) return std::string("no root ") + name;
    }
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

    const std::unique_ptr<X509_VERIFY_PARAM, ParamFree> peer(X509_VERIFY_PARAM_new());
    if (!tolvane::platform::require_peer_name(peer.get(), c.host)) return "host not taken";
    const std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf_view, chain.get()) != 1) return "no context";
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_auth_level(param, 2);
    X509_STORE_CTX_set_default(context.get(), "ssl_server");
    X509_VERIFY_PARAM_set1(param, peer.get());
    if (X509_verify_cert(context.get()) == 1) return {};
    return X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
}

TEST(ServerCertificateOpenSsl, EveryRowIsOpenSslsVerdict) {
    for (const tolvane::testing::ServerCertificateCase& c : tolvane::testing::server_certificate_cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(openssl_verdict(c), c.refusal);
    }
}

}  // namespace
