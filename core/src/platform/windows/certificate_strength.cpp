#include "platform/windows/certificate_strength.hpp"

#include "platform/windows/der.hpp"
#include "platform/windows/signature_check.hpp"

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::platform::windows {

namespace {

using Bytes = std::span<const unsigned char>;

constexpr int required_bits = 112;

// OpenSSL 3 rates an RSA modulus by the formula of NIST SP 800-56B, rounded
// to a multiple of 8: 112 bits from 1963 bits of modulus on, not from 2048.
constexpr std::size_t strong_rsa_modulus_bits = 1963;

// The named curves OpenSSL reads, by the size of their group order.
struct Curve {
    std::string_view oid;
    std::size_t order_bits;
};
constexpr Curve curves[] = {
    {"1.2.840.10045.3.1.1", 192},    // prime192v1 (P-192)
    {"1.2.840.10045.3.1.2", 192},    // prime192v2
    {"1.2.840.10045.3.1.3", 192},    // prime192v3
    {"1.2.840.10045.3.1.4", 239},    // prime239v1
    {"1.2.840.10045.3.1.5", 239},    // prime239v2
    {"1.2.840.10045.3.1.6", 239},    // prime239v3
    {"1.2.840.10045.3.1.7", 256},    // prime256v1 (P-256)
    {"1.3.132.0.8", 161},            // secp160r1
    {"1.3.132.0.9", 161},            // secp160k1
    {"1.3.132.0.30", 161},           // secp160r2
    {"1.3.132.0.31", 192},           // secp192k1
    {"1.3.132.0.32", 225},           // secp224k1
    {"1.3.132.0.33", 224},           // secp224r1 (P-224)
    {"1.3.132.0.10", 256},           // secp256k1
    {"1.3.132.0.34", 384},           // secp384r1 (P-384)
    {"1.3.132.0.35", 521},           // secp521r1 (P-521)
    {"1.2.156.10197.1.301", 256},    // SM2
    {"1.3.36.3.3.2.8.1.1.1", 160},   // brainpoolP160r1
    {"1.3.36.3.3.2.8.1.1.2", 160},   // brainpoolP160t1
    {"1.3.36.3.3.2.8.1.1.3", 192},   // brainpoolP192r1
    {"1.3.36.3.3.2.8.1.1.4", 192},   // brainpoolP192t1
    {"1.3.36.3.3.2.8.1.1.5", 224},   // brainpoolP224r1
    {"1.3.36.3.3.2.8.1.1.6", 224},   // brainpoolP224t1
    {"1.3.36.3.3.2.8.1.1.7", 256},   // brainpoolP256r1
    {"1.3.36.3.3.2.8.1.1.8", 256},   // brainpoolP256t1
    {"1.3.36.3.3.2.8.1.1.9", 320},   // brainpoolP320r1
    {"1.3.36.3.3.2.8.1.1.10", 320},  // brainpoolP320t1
    {"1.3.36.3.3.2.8.1.1.11", 384},  // brainpoolP384r1
    {"1.3.36.3.3.2.8.1.1.12", 384},  // brainpoolP384t1
    {"1.3.36.3.3.2.8.1.1.13", 512},  // brainpoolP512r1
    {"1.3.36.3.3.2.8.1.1.14", 512},  // brainpoolP512t1
};

// The security bits of each digest as OpenSSL counts them for a signature:
// half its size, but for MD5 and SHA-1, whose collisions cost far less.
struct Digest {
    std::string_view oid;  // of the signature algorithm
    int bits;
};
constexpr Digest signature_digests[] = {
    {"1.2.840.113549.1.1.4", 39},      // md5WithRSAEncryption
    {"1.2.840.113549.1.1.5", 63},      // sha1WithRSAEncryption
    {"1.3.14.3.2.29", 63},             // sha1WithRSA (OIW)
    {"1.2.840.113549.1.1.14", 112},    // sha224WithRSAEncryption
    {"1.2.840.113549.1.1.11", 128},    // sha256WithRSAEncryption
    {"1.2.840.113549.1.1.12", 192},    // sha384WithRSAEncryption
    {"1.2.840.113549.1.1.13", 256},    // sha512WithRSAEncryption
    {"1.2.840.113549.1.1.15", 112},    // sha512-224WithRSAEncryption
    {"1.2.840.113549.1.1.16", 128},    // sha512-256WithRSAEncryption
    {"2.16.840.1.101.3.4.3.13", 112},  // RSA with SHA3-224
    {"2.16.840.1.101.3.4.3.14", 128},  // RSA with SHA3-256
    {"2.16.840.1.101.3.4.3.15", 192},  // RSA with SHA3-384
    {"2.16.840.1.101.3.4.3.16", 256},  // RSA with SHA3-512
    {"1.2.840.10045.4.1", 63},         // ecdsa-with-SHA1
    {"1.2.840.10045.4.3.1", 112},      // ecdsa-with-SHA224
    {"1.2.840.10045.4.3.2", 128},      // ecdsa-with-SHA256
    {"1.2.840.10045.4.3.3", 192},      // ecdsa-with-SHA384
    {"1.2.840.10045.4.3.4", 256},      // ecdsa-with-SHA512
    {"2.16.840.1.101.3.4.3.9", 112},   // ECDSA with SHA3-224
    {"2.16.840.1.101.3.4.3.10", 128},  // ECDSA with SHA3-256
    {"2.16.840.1.101.3.4.3.11", 192},  // ECDSA with SHA3-384
    {"2.16.840.1.101.3.4.3.12", 256},  // ECDSA with SHA3-512
    {"1.2.840.10040.4.3", 63},         // dsa-with-sha1
    {"2.16.840.1.101.3.4.3.1", 112},   // dsa-with-sha224
    {"2.16.840.1.101.3.4.3.2", 128},   // dsa-with-sha256
    {"1.3.101.112", 128},              // Ed25519
    {"1.3.101.113", 224},              // Ed448
};

// The hashes RSASSA-PSS may name, counted without the MD5 and SHA-1 discount.
constexpr Digest pss_hashes[] = {
    {"1.3.14.3.2.26", 80},            // SHA-1
    {"2.16.840.1.101.3.4.2.4", 112},  // SHA-224
    {"2.16.840.1.101.3.4.2.1", 128},  // SHA-256
    {"2.16.840.1.101.3.4.2.2", 192},  // SHA-384
    {"2.16.840.1.101.3.4.2.3", 256},  // SHA-512
};

constexpr std::string_view rsa_oid = "1.2.840.113549.1.1.1";
constexpr std::string_view rsa_pss_oid = "1.2.840.113549.1.1.10";
constexpr std::string_view dsa_oid = "1.2.840.10040.4.1";
constexpr std::string_view ec_oid = "1.2.840.10045.2.1";
constexpr std::string_view edwards_and_montgomery_oids[] = {"1.3.101.110", "1.3.101.111", "1.3.101.112", "1.3.101.113"};

// The elements of a SEQUENCE that makes up all of `der`.
std::optional<Bytes> sequence_contents(Bytes der) {
    DerElement sequence;
    if (!whole_element(der, 0x30, sequence)) return std::nullopt;
    return sequence.contents;
}

std::optional<Bytes> next_integer(Bytes& rest) {
    DerElement integer;
    if (!take_element(rest, integer) || integer.tag != 0x02 || integer.contents.empty()) return std::nullopt;
    return integer.contents;
}

bool strong_rsa(Bytes public_key) {
    auto fields = sequence_contents(public_key);
    if (!fields) return false;
    const auto modulus = next_integer(*fields);
    return modulus && bit_length(*modulus) >= strong_rsa_modulus_bits;
}

// DSA is rated by the sizes of p and q: at least 2048 and 224 bits.
bool strong_dsa(Bytes parameters) {
    auto fields = sequence_contents(parameters);
    if (!fields) return false;
    const auto p = next_integer(*fields);
    const auto q = next_integer(*fields);
    return p && q && bit_length(*p) >= 2048 && bit_length(*q) / 2 >= required_bits;
}

// A curve is rated by its group order: at least 224 bits. Explicit parameters
// carry the order themselves (that they are refused is decided elsewhere).
bool strong_curve(Bytes parameters) {
    DerElement element;
    Bytes rest = parameters;
    if (!take_element(rest, element) || !rest.empty()) return false;
    if (element.tag == 0x06) {
        const std::string oid = object_identifier_text(element.contents);
        for (const Curve& curve : curves)
            if (curve.oid == oid) return curve.order_bits >= 2 * required_bits;
        return false;
    }
    if (element.tag != 0x30) return false;
    // ECParameters: version, fieldID, curve, base, order, cofactor.
    Bytes fields = element.contents;
    DerElement skipped;
    for (int i = 0; i < 4; ++i)
        if (!take_element(fields, skipped)) return false;
    const auto order = next_integer(fields);
    return order && bit_length(*order) >= 2 * required_bits;
}

int pss_bits(Bytes parameters) {
    auto fields = sequence_contents(parameters);
    if (!fields) return 0;
    std::string hash = "1.3.14.3.2.26";  // SHA-1 unless named
    DerElement explicit_hash;
    if (Bytes rest = *fields; take_element(rest, explicit_hash) && explicit_hash.tag == 0xA0) {
        auto algorithm = sequence_contents(explicit_hash.contents);
        DerElement oid;
        if (!algorithm || !take_element(*algorithm, oid) || oid.tag != 0x06) return 0;
        hash = object_identifier_text(oid.contents);
    }
    for (const Digest& digest : pss_hashes)
        if (digest.oid == hash) return digest.bits;
    return 0;
}

}  // namespace

bool strong_key(PCCERT_CONTEXT certificate) {
    const CERT_PUBLIC_KEY_INFO& info = certificate->pCertInfo->SubjectPublicKeyInfo;
    if (info.Algorithm.pszObjId == nullptr) return false;
    const std::string_view algorithm = info.Algorithm.pszObjId;
    const Bytes key{info.PublicKey.pbData, info.PublicKey.cbData};
    const Bytes parameters{info.Algorithm.Parameters.pbData, info.Algorithm.Parameters.cbData};
    if (algorithm == rsa_oid || algorithm == rsa_pss_oid) return strong_rsa(key);
    if (algorithm == dsa_oid) return strong_dsa(parameters);
    if (algorithm == ec_oid) return strong_curve(parameters);
    for (const std::string_view oid : edwards_and_montgomery_oids)
        if (algorithm == oid) return true;  // 128 bits and more
    return false;
}

bool strong_signature(PCCERT_CONTEXT certificate) {
    const auto algorithm = signature_algorithm(certificate);
    if (!algorithm) return false;
    if (algorithm->oid == rsa_pss_oid) return pss_bits(algorithm->parameters) >= required_bits;
    for (const Digest& digest : signature_digests)
        if (digest.oid == algorithm->oid) return digest.bits >= required_bits;
    return false;
}

}  // namespace tolvane::platform::windows
