#include "platform/windows/signature_check.hpp"

#include "platform/windows/der.hpp"

#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tolvane::platform::windows {

namespace {

using Bytes = std::span<const unsigned char>;

bool same_bytes(Bytes a, Bytes b) { return std::ranges::equal(a, b); }

// The ECDSA signature algorithms, with the CNG hash each one names.
struct EcdsaAlgorithm {
    const char* oid;
    const wchar_t* hash;
};
constexpr EcdsaAlgorithm ecdsa_algorithms[] = {
    {"1.2.840.10045.4.1", BCRYPT_SHA1_ALGORITHM},
    {"1.2.840.10045.4.3.2", BCRYPT_SHA256_ALGORITHM},
    {"1.2.840.10045.4.3.3", BCRYPT_SHA384_ALGORITHM},
    {"1.2.840.10045.4.3.4", BCRYPT_SHA512_ALGORITHM},
};

struct SignedParts {
    Bytes signed_part;  // the TBSCertificate, as sent
    SignatureAlgorithm algorithm;
    bool algorithms_agree = false;  // the one inside the signed part is the same
    Bytes signature_bits;           // the bit string's contents: unused bits, then the bytes
};

// The signature algorithm the signed part names, whole.
std::optional<Bytes> inner_algorithm(Bytes tbs_contents) {
    DerElement field;
    if (!take_element(tbs_contents, field)) return std::nullopt;
    if (field.tag == 0xA0 && !take_element(tbs_contents, field)) return std::nullopt;  // the version
    if (field.tag != 0x02 || !take_element(tbs_contents, field) || field.tag != 0x30) return std::nullopt;
    return field.whole;
}

std::optional<SignedParts> signed_parts(PCCERT_CONTEXT certificate) {
    Bytes rest{certificate->pbCertEncoded, certificate->cbCertEncoded};
    DerElement whole, tbs, algorithm, signature, oid;
    if (!take_element(rest, whole) || whole.tag != 0x30) return std::nullopt;
    Bytes fields = whole.contents;
    if (!take_element(fields, tbs) || tbs.tag != 0x30 || !take_element(fields, algorithm) || algorithm.tag != 0x30 ||
        !take_element(fields, signature) || signature.tag != 0x03 || !fields.empty())
        return std::nullopt;
    Bytes parameters = algorithm.contents;
    if (!take_element(parameters, oid) || oid.tag != 0x06) return std::nullopt;
    const auto inner = inner_algorithm(tbs.contents);
    const bool agree = inner && same_bytes(*inner, algorithm.whole);
    return SignedParts{tbs.whole, {object_identifier_text(oid.contents), parameters}, agree, signature.contents};
}

// r and s as CNG wants them: each unsigned, big-endian, `size` bytes. Nothing
// unless the signature is the DER encoding of two positive integers that fit:
// as OpenSSL does, the values read are encoded again and must give the same bytes.
std::optional<std::vector<unsigned char>> fixed_size_signature(Bytes der, std::size_t size) {
    DerElement sequence;
    if (!whole_element(der, 0x30, sequence)) return std::nullopt;
    std::vector<unsigned char> out(2 * size, 0);
    std::vector<unsigned char> integers;
    Bytes left = sequence.contents;
    for (std::size_t half = 0; half < 2; ++half) {
        DerElement integer;
        if (!take_element(left, integer) || integer.tag != 0x02) return std::nullopt;
        Bytes value = integer.contents;
        while (!value.empty() && value[0] == 0) value = value.subspan(1);
        if (value.size() > size) return std::nullopt;
        std::ranges::copy(value, out.begin() + static_cast<std::ptrdiff_t>(half * size + size - value.size()));
        // A leading zero where the top bit is set, or for zero itself.
        const std::size_t pad = value.empty() || (value[0] & 0x80) != 0 ? 1 : 0;
        std::vector<unsigned char> minimal(pad + value.size(), 0);
        std::ranges::copy(value, minimal.begin() + static_cast<std::ptrdiff_t>(pad));
        append_element(integers, 0x02, minimal);
    }
    std::vector<unsigned char> reencoded;
    append_element(reencoded, 0x30, integers);
    if (!same_bytes(reencoded, der)) return std::nullopt;
    return out;
}

struct AlgorithmClose {
    void operator()(BCRYPT_ALG_HANDLE handle) const { ::BCryptCloseAlgorithmProvider(handle, 0); }
};
struct HashDestroy {
    void operator()(BCRYPT_HASH_HANDLE handle) const { ::BCryptDestroyHash(handle); }
};
struct KeyDestroy {
    void operator()(BCRYPT_KEY_HANDLE handle) const { ::BCryptDestroyKey(handle); }
};

std::optional<std::vector<unsigned char>> digest(const wchar_t* algorithm, Bytes data) {
    BCRYPT_ALG_HANDLE provider_handle = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&provider_handle, algorithm, nullptr, 0))) return std::nullopt;
    const std::unique_ptr<void, AlgorithmClose> provider(provider_handle);
    DWORD size = 0, written = 0;
    if (!BCRYPT_SUCCESS(::BCryptGetProperty(provider_handle, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&size),
                                            sizeof(size), &written, 0)))
        return std::nullopt;
    BCRYPT_HASH_HANDLE hash_handle = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(provider_handle, &hash_handle, nullptr, 0, nullptr, 0, 0)))
        return std::nullopt;
    const std::unique_ptr<void, HashDestroy> hash(hash_handle);
    std::vector<unsigned char> out(size);
    if (!BCRYPT_SUCCESS(
            ::BCryptHashData(hash_handle, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), 0)) ||
        !BCRYPT_SUCCESS(::BCryptFinishHash(hash_handle, out.data(), size, 0)))
        return std::nullopt;
    return out;
}

bool crypt32_signed_by(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer) {
    return ::CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                               const_cast<CERT_CONTEXT*>(subject), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                               const_cast<CERT_CONTEXT*>(issuer), 0, nullptr) != FALSE;
}

}  // namespace

bool signed_by(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer) {
    const auto parts = signed_parts(subject);
    // As OpenSSL has it, a signature holds only for the algorithm the signed part names.
    if (!parts || !parts->algorithms_agree) return false;
    // A bit string whose last byte is not whole is no signature.
    if (parts->signature_bits.empty() || parts->signature_bits[0] != 0) return false;
    const EcdsaAlgorithm* ecdsa = nullptr;
    for (const EcdsaAlgorithm& candidate : ecdsa_algorithms)
        if (parts->algorithm.oid == candidate.oid) ecdsa = &candidate;
    if (ecdsa == nullptr) return crypt32_signed_by(subject, issuer);

    CERT_PUBLIC_KEY_INFO& key_info = issuer->pCertInfo->SubjectPublicKeyInfo;
    if (key_info.Algorithm.pszObjId == nullptr || std::strcmp(key_info.Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) != 0)
        return false;
    // An uncompressed point: 04, then x and y of the field's size each.
    const Bytes point{key_info.PublicKey.pbData, key_info.PublicKey.cbData};
    if (point.size() < 3 || point.size() % 2 == 0 || point[0] != 0x04) return crypt32_signed_by(subject, issuer);
    const std::size_t field_size = (point.size() - 1) / 2;

    BCRYPT_KEY_HANDLE key_handle = nullptr;
    if (!::CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, &key_info, 0, nullptr, &key_handle))
        return crypt32_signed_by(subject, issuer);  // a curve CNG does not know
    const std::unique_ptr<void, KeyDestroy> key(key_handle);
    const auto signature = fixed_size_signature(parts->signature_bits.subspan(1), field_size);
    if (!signature) return false;
    auto hash = digest(ecdsa->hash, parts->signed_part);
    if (!hash) return false;
    // ECDSA signs the digest's leftmost bits, as many as the group order has
    // (those of the field here, on the curves CNG knows); wine takes no more.
    if (hash->size() > field_size) hash->resize(field_size);
    return BCRYPT_SUCCESS(::BCryptVerifySignature(key_handle, nullptr, hash->data(), static_cast<ULONG>(hash->size()),
                                                  const_cast<PUCHAR>(signature->data()),
                                                  static_cast<ULONG>(signature->size()), 0));
}

std::optional<SignatureAlgorithm> signature_algorithm(PCCERT_CONTEXT certificate) {
    auto parts = signed_parts(certificate);
    if (!parts) return std::nullopt;
    return std::move(parts->algorithm);
}

}  // namespace tolvane::platform::windows
