// The Windows build's own server-certificate check, against certificates made
// with openssl on the build host (see make_test_certificates.sh).
#include "platform/windows/server_certificate.hpp"

#include "platform/tls_roots.hpp"
#include "windows/server_certificate_cases.hpp"

#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_certificates.inc"

namespace {

using namespace tolvane;
using platform::windows::check_server_certificate;
using platform::windows::load_trusted_roots;
using platform::windows::TrustedRoots;

// Looks the name up in the generated test_certificates table and adds a line break, so PEMs joined
// into one bundle keep each END line apart from the next BEGIN line. An unknown name records a
// non-fatal failure and gives an empty string, so the test goes on with empty data.
std::string pem_of(std::string_view name) {
    for (const TestCertificate& certificate : test_certificates)
        if (name == certificate.name) return std::string(certificate.pem) + "\n";
    ADD_FAILURE() << "no test certificate " << name;
    return {};
}

// The first call passes no buffer and only learns the DER size; the second fills the buffer, and
// the resize keeps the size actually written. CRYPT_STRING_BASE64HEADER needs the BEGIN and END
// lines. Any failure gives an empty vector, which callers catch through an empty check or a null
// leaf.
std::vector<BYTE> der_of(std::string_view name) {
    const std::string pem = pem_of(name);
    DWORD size = 0;
    const auto length = static_cast<DWORD>(pem.size());
    if (!::CryptStringToBinaryA(pem.data(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return {};
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(pem.data(), length, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
        return {};
    der.resize(size);
    return der;
}

// Joins the PEMs of every trusted test root into one bundle. A load failure is reported with its
// error text and gives null, and each test stops on that with ASSERT_TRUE.
std::shared_ptr<const TrustedRoots> test_roots() {
    std::string bundle;
    for (const char* name : tolvane::testing::trusted_test_roots) bundle += pem_of(name);
    auto roots = load_trusted_roots(bundle);
    EXPECT_TRUE(roots) << roots.error();
    return roots ? *roots : nullptr;
}

// The leaf as a TLS stack hands it over: in a store with the rest of the
// server's chain.
class ServerChain {
public:
    // Opens a new in-memory store, adds each certificate the server sent, and then adds the leaf.
    // The leaf's context comes back through the last argument, so it belongs to the same store as
    // the sent certificates. Failures are only EXPECTs, so leaf_ can stay null, and callers assert
    // on leaf().
    ServerChain(const std::vector<BYTE>& leaf, const std::vector<const char*>& sent)
        : store_(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr)) {
        for (const char* name : sent) {
            const std::vector<BYTE> der = der_of(name);
            EXPECT_TRUE(::CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(),
                                                           static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS,
                                                           nullptr))
                << name;
        }
        EXPECT_TRUE(::CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, leaf.data(),
                                                       static_cast<DWORD>(leaf.size()), CERT_STORE_ADD_ALWAYS, &leaf_));
    }
    // The leaf's context is freed before its store is closed.
    ~ServerChain() {
        if (leaf_) ::CertFreeCertificateContext(leaf_);
        ::CertCloseStore(store_, 0);
    }
    // A copy would free the same context and close the same store a second time.
    ServerChain(const ServerChain&) = delete;
    ServerChain& operator=(const ServerChain&) = delete;
    PCCERT_CONTEXT leaf() const { return leaf_; }

private:
    HCERTSTORE store_;
    PCCERT_CONTEXT leaf_ = nullptr;
};

// Success becomes the empty string and a refusal becomes its text, so one EXPECT_EQ can check
// acceptance ("") and each refusal alike.
std::string verdict(const TrustedRoots& roots, PCCERT_CONTEXT leaf, std::string_view host) {
    const auto checked = check_server_certificate(roots, leaf, host);
    return checked ? std::string() : checked.error();
}

// Each shared case names a leaf, the certificates sent with it, a host and the expected refusal,
// with "" meaning accepted.
TEST(WindowsServerCertificate, AcceptsAndRefusesAsOpenSslDoes) {
    const auto roots = test_roots();
    ASSERT_TRUE(roots);
    for (const tolvane::testing::ServerCertificateCase& c : tolvane::testing::server_certificate_cases) {
        SCOPED_TRACE(c.what);
        const ServerChain chain(der_of(c.leaf), c.sent);
        ASSERT_NE(chain.leaf(), nullptr);
        EXPECT_EQ(verdict(*roots, chain.leaf(), c.host), c.refusal);
    }
}

TEST(WindowsServerCertificate, RefusesABrokenSignatureAfterTheHost) {
    const auto roots = test_roots();
    ASSERT_TRUE(roots);
    // The expected texts fix the order of the checks for all four leaves: a wrong host is reported
    // before a bad signature, and a bad signature on the expired leaf is reported before its
    // expiry.
    for (const char* leaf : {"server", "server_expired", "server_ec", "sig_short_r"}) {
        SCOPED_TRACE(leaf);
        std::vector<BYTE> der = der_of(leaf);
        ASSERT_FALSE(der.empty());
        der.back() ^= 1;  // the last byte of the signature
        // No sent certificates, so the leaf is alone in its store.
        const ServerChain chain(der, {});
        EXPECT_EQ(verdict(*roots, chain.leaf(), "server.example.test"), "certificate signature failure");
        EXPECT_EQ(verdict(*roots, chain.leaf(), "other.example.test"), "hostname mismatch");
    }
}

TEST(WindowsServerCertificate, BoundsWhatOpenSslLeavesOpen) {
    const auto roots = test_roots();
    ASSERT_TRUE(roots);
    // Twelve certificates from leaf to root.
    const ServerChain long_chain(der_of("server_via_long"), {"long_1", "long_2", "long_3", "long_4", "long_5", "long_6",
                                                             "long_7", "long_8", "long_9", "inter_open"});
    // The chain is refused for its length.
    EXPECT_EQ(verdict(*roots, long_chain.leaf(), "server.example.test"), "certificate chain too long");
    // A name with an empty first label is no host name, though OpenSSL reads it as
    // "any name below".
    const ServerChain wildcard(der_of("server_wildcard"), {});
    EXPECT_EQ(verdict(*roots, wildcard.leaf(), ".example.test"), "hostname mismatch");
    const ServerChain server(der_of("server"), {});
    EXPECT_EQ(verdict(*roots, server.leaf(), ".example.test"), "hostname mismatch");
    // The view is 20 bytes long and ends in a NUL, so the check must compare the whole view and
    // not stop at the NUL.
    EXPECT_EQ(verdict(*roots, server.leaf(), std::string_view("server.example.test\0", 20)), "hostname mismatch");
    EXPECT_EQ(verdict(*roots, server.leaf(), ""), "hostname mismatch");
    // A null leaf is refused before any other check.
    EXPECT_EQ(verdict(*roots, nullptr, "server.example.test"), "no server certificate");
}

TEST(WindowsServerCertificate, TakesALeafOutsideAnyStore) {
    const auto roots = test_roots();
    ASSERT_TRUE(roots);
    // A context from CertCreateCertificateContext has no store with intermediates, so the leaf
    // that needs one is refused because its issuer is missing.
    for (const auto& [name, refusal] : {std::pair{"server", ""},
                                       std::pair{"server_via_inter", "unable to get local issuer certificate"}}) {
        const std::vector<BYTE> der = der_of(name);
        PCCERT_CONTEXT leaf =
            ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(verdict(*roots, leaf, "server.example.test"), refusal) << name;
        ::CertFreeCertificateContext(leaf);
    }
}

TEST(WindowsServerCertificate, LoadsTheBuiltInRootsAndRefusesABrokenBundle) {
    const auto builtin = load_trusted_roots(platform::builtin_root_certificates_pem());
    EXPECT_TRUE(builtin) << builtin.error();

    const std::string ca = pem_of("ca");
    // The CA's PEM up to its END line, which is left out.
    const std::string cut = ca.substr(0, ca.find("-----END"));
    std::string bent = ca;
    // Replaces the fifth character of the line after BEGIN with '!', which is not in the base64
    // alphabet.
    bent[bent.find('\n') + 5] = '!';
    struct Case {
        const char* what;
        std::string bundle;
        std::string refusal_start;
    };
    // ec_ca comes first in the last two bundles, so the broken certificate is number 2, counting
    // from 1. Only the start of the refusal is compared, because the unreadable case continues
    // after its colon.
    const Case cases[] = {
        {"nothing", "", "the root bundle holds no certificate"},
        {"no certificate", "just text\n", "the root bundle holds no certificate"},
        {"a certificate without its end", pem_of("ec_ca") + cut, "root certificate 2 has no end"},
        {"a certificate that is no base64", pem_of("ec_ca") + bent, "root certificate 2 cannot be read: "},
    };
    for (const Case& c : cases) {
        const auto roots = load_trusted_roots(c.bundle);
        ASSERT_FALSE(roots) << c.what;
        EXPECT_EQ(roots.error().substr(0, c.refusal_start.size()), c.refusal_start) << c.what;
    }
    // Text around and between the certificates is passed over.
    const auto roots = load_trusted_roots("# test roots\n" + pem_of("other_ca") + "\nca:\n" + ca + "end\n");
    ASSERT_TRUE(roots) << roots.error();
    const ServerChain chain(der_of("server"), {});
    EXPECT_EQ(verdict(**roots, chain.leaf(), "server.example.test"), "");
}

}  // namespace
