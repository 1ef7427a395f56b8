#include "platform/windows/server_certificate.hpp"

#include "platform/os_error.hpp"
#include "platform/windows/canonical_name.hpp"
#include "platform/windows/certificate_strength.hpp"
#include "platform/windows/der.hpp"
#include "platform/windows/name_constraints.hpp"
#include "platform/windows/signature_check.hpp"
#include "platform/windows/strict_reading.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace tolvane::platform::windows {

namespace {

struct CertificateFree {
    void operator()(PCCERT_CONTEXT certificate) const { ::CertFreeCertificateContext(certificate); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

struct LocalMemoryFree {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

constexpr DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Far more than any real server sends; a loop of certificates ends here too.
constexpr std::size_t max_path_length = 10;

}  // namespace

class TrustedRoots {
public:
    std::vector<Certificate> certificates;
};

namespace {

// ---- Reading certificates -------------------------------------------------

std::span<const unsigned char> bytes(const CRYPT_DATA_BLOB& blob) { return {blob.pbData, blob.cbData}; }
std::span<const unsigned char> bytes(const CRYPT_BIT_BLOB& blob) { return {blob.pbData, blob.cbData}; }

bool same_bytes(std::span<const unsigned char> a, std::span<const unsigned char> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

bool same_certificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
    return same_bytes({a->pbCertEncoded, a->cbCertEncoded}, {b->pbCertEncoded, b->cbCertEncoded});
}

// Names compare as names, not as bytes: OpenSSL's canonical forms equal.
bool same_name(const CERT_NAME_BLOB& a, const CERT_NAME_BLOB& b) {
    if (same_bytes(bytes(a), bytes(b))) return true;
    const auto first = canonical_name(bytes(a));
    const auto second = canonical_name(bytes(b));
    return first && second && *first == *second;
}

bool same_key(const CERT_PUBLIC_KEY_INFO& a, const CERT_PUBLIC_KEY_INFO& b) {
    return a.Algorithm.pszObjId != nullptr && b.Algorithm.pszObjId != nullptr &&
           std::strcmp(a.Algorithm.pszObjId, b.Algorithm.pszObjId) == 0 &&
           same_bytes(bytes(a.Algorithm.Parameters), bytes(b.Algorithm.Parameters)) &&
           a.PublicKey.cUnusedBits == b.PublicKey.cUnusedBits && same_bytes(bytes(a.PublicKey), bytes(b.PublicKey));
}

// An extension that is absent, present but unreadable (no value), or read.
template <class T>
struct Extension {
    bool present = false;
    std::optional<T> value;
};

const CERT_EXTENSION* find_extension(PCCERT_CONTEXT certificate, const char* oid) {
    const CERT_INFO& info = *certificate->pCertInfo;
    return ::CertFindExtension(oid, info.cExtension, info.rgExtension);
}

template <class T>
std::unique_ptr<T, LocalMemoryFree> decode(const CERT_EXTENSION& extension, LPCSTR type) {
    void* decoded = nullptr;
    DWORD size = 0;
    if (!::CryptDecodeObjectEx(encoding, type, extension.Value.pbData, extension.Value.cbData,
                               CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size))
        return nullptr;
    return std::unique_ptr<T, LocalMemoryFree>(static_cast<T*>(decoded));
}

struct BasicConstraints {
    bool ca = false;
    std::optional<DWORD> path_length;
};

Extension<BasicConstraints> basic_constraints(PCCERT_CONTEXT certificate) {
    const CERT_EXTENSION* extension = find_extension(certificate, szOID_BASIC_CONSTRAINTS2);
    if (extension == nullptr) return {};
    const auto info = decode<CERT_BASIC_CONSTRAINTS2_INFO>(*extension, X509_BASIC_CONSTRAINTS2);
    if (!info) return {true, std::nullopt};
    BasicConstraints constraints{info->fCA != FALSE, std::nullopt};
    if (constraints.ca && info->fPathLenConstraint) constraints.path_length = info->dwPathLenConstraint;
    return {true, constraints};
}

constexpr unsigned char usage_digital_signature = CERT_DIGITAL_SIGNATURE_KEY_USAGE;
constexpr unsigned char usage_key_encipherment = CERT_KEY_ENCIPHERMENT_KEY_USAGE;
constexpr unsigned char usage_key_agreement = CERT_KEY_AGREEMENT_KEY_USAGE;
constexpr unsigned char usage_key_cert_sign = CERT_KEY_CERT_SIGN_KEY_USAGE;

// The first byte of the key-usage bits (the ones that matter here).
Extension<unsigned char> key_usage(PCCERT_CONTEXT certificate) {
    const CERT_EXTENSION* extension = find_extension(certificate, szOID_KEY_USAGE);
    if (extension == nullptr) return {};
    const auto bits = decode<CRYPT_BIT_BLOB>(*extension, X509_KEY_USAGE);
    if (!bits) return {true, std::nullopt};
    return {true, bits->cbData == 0 ? static_cast<unsigned char>(0) : bits->pbData[0]};
}

// Whether the extended key usage, if any, allows a TLS server (the server-gated
// crypto purposes of old count, as they do for OpenSSL).
Extension<bool> server_usage(PCCERT_CONTEXT certificate) {
    const CERT_EXTENSION* extension = find_extension(certificate, szOID_ENHANCED_KEY_USAGE);
    if (extension == nullptr) return {};
    const auto usage = decode<CERT_ENHKEY_USAGE>(*extension, X509_ENHANCED_KEY_USAGE);
    if (!usage) return {true, std::nullopt};
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        const char* oid = usage->rgpszUsageIdentifier[i];
        if (oid == nullptr) continue;
        if (std::strcmp(oid, szOID_PKIX_KP_SERVER_AUTH) == 0 || std::strcmp(oid, szOID_SERVER_GATED_CRYPTO) == 0 ||
            std::strcmp(oid, szOID_SGC_NETSCAPE) == 0)
            return {true, true};
    }
    return {true, false};
}

// Whether the old Netscape certificate type, if any, allows an SSL server.
bool netscape_server_type(PCCERT_CONTEXT certificate) {
    constexpr unsigned char ssl_server = 0x40;
    const CERT_EXTENSION* extension = find_extension(certificate, szOID_NETSCAPE_CERT_TYPE);
    if (extension == nullptr) return true;
    std::span<const unsigned char> value = bytes(extension->Value);
    DerElement bits;
    if (!take_element(value, bits) || bits.tag != 0x03 || bits.contents.empty()) return false;
    return bits.contents.size() > 1 && (bits.contents[1] & ssl_server) != 0;
}

std::optional<std::vector<unsigned char>> subject_key_id(PCCERT_CONTEXT certificate) {
    const CERT_EXTENSION* extension = find_extension(certificate, szOID_SUBJECT_KEY_IDENTIFIER);
    if (extension == nullptr) return std::nullopt;
    const auto id = decode<CRYPT_DATA_BLOB>(*extension, szOID_SUBJECT_KEY_IDENTIFIER);
    if (!id) return std::nullopt;
    return std::vector<unsigned char>(id->pbData, id->pbData + id->cbData);
}

std::optional<std::vector<unsigned char>> authority_key_id(PCCERT_CONTEXT certificate) {
    const CERT_EXTENSION* extension = find_extension(certificate, szOID_AUTHORITY_KEY_IDENTIFIER2);
    if (extension == nullptr) return std::nullopt;
    const auto id = decode<CERT_AUTHORITY_KEY_ID2_INFO>(*extension, X509_AUTHORITY_KEY_ID2);
    if (!id || id->KeyId.cbData == 0) return std::nullopt;
    return std::vector<unsigned char>(id->KeyId.pbData, id->KeyId.pbData + id->KeyId.cbData);
}

// OpenSSL takes a certificate whose name constraints do not read for no
// issuer, and finds none for it.
bool constraints_read(PCCERT_CONTEXT certificate) {
    const CERT_EXTENSION* extension = find_extension(certificate, szOID_NAME_CONSTRAINTS);
    return extension == nullptr || name_constraints_readable(bytes(extension->Value));
}

// Whether `issuer` may have issued `subject` judging by names and key
// identifiers, neither of them unreadable to OpenSSL; the signature is checked
// apart.
bool likely_issued(PCCERT_CONTEXT issuer, PCCERT_CONTEXT subject) {
    if (!constraints_read(issuer) || !constraints_read(subject)) return false;
    if (!extensions_read_once(issuer) || !extensions_read_once(subject)) return false;
    if (!same_name(subject->pCertInfo->Issuer, issuer->pCertInfo->Subject)) return false;
    const auto wanted = authority_key_id(subject);
    if (!wanted) return true;
    const auto offered = subject_key_id(issuer);
    return !offered || *wanted == *offered;
}

// Self-signed, as OpenSSL takes it when building the path: its own issuer by
// name and key identifier (a root, or a certificate posing as one).
bool self_signed(PCCERT_CONTEXT certificate) { return likely_issued(certificate, certificate); }

// Self-issued by name alone, whatever the key (a key rollover): such an
// authority does not count against a path length.
bool self_issued(PCCERT_CONTEXT certificate) {
    return same_name(certificate->pCertInfo->Issuer, certificate->pCertInfo->Subject);
}

bool within_validity(PCCERT_CONTEXT certificate) {
    return ::CertVerifyTimeValidity(nullptr, certificate->pCertInfo) == 0;
}

// ---- Subject alternative names --------------------------------------------
// Read from the DER here: the system's decoder gives DNS names as C strings,
// which would cut a name at an embedded NUL and so make it match.

struct AlternativeNames {
    std::vector<std::string> dns;
    std::vector<std::vector<unsigned char>> ip;
};

// Nothing when the certificate has no readable alternative names (none, more
// than one such extension, or one that does not parse).
std::optional<AlternativeNames> alternative_names(PCCERT_CONTEXT certificate) {
    const CERT_INFO& info = *certificate->pCertInfo;
    const CERT_EXTENSION* found = nullptr;
    for (DWORD i = 0; i < info.cExtension; ++i) {
        const CERT_EXTENSION& extension = info.rgExtension[i];
        if (extension.pszObjId == nullptr || std::strcmp(extension.pszObjId, szOID_SUBJECT_ALT_NAME2) != 0) continue;
        if (found != nullptr) return std::nullopt;
        found = &extension;
    }
    if (found == nullptr) return std::nullopt;
    std::span<const unsigned char> rest = bytes(found->Value);
    DerElement sequence;
    if (!whole_element(rest, 0x30, sequence)) return std::nullopt;
    AlternativeNames names;
    std::span<const unsigned char> entries = sequence.contents;
    while (!entries.empty()) {
        DerElement entry;
        if (!take_element(entries, entry)) return std::nullopt;
        if (entry.tag == 0x82)  // [2] dNSName
            names.dns.emplace_back(reinterpret_cast<const char*>(entry.contents.data()), entry.contents.size());
        else if (entry.tag == 0x87)  // [7] iPAddress
            names.ip.emplace_back(entry.contents.begin(), entry.contents.end());
    }
    return names;
}

// ---- Host names, as OpenSSL matches them ----------------------------------

bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

bool starts_with_idna(std::string_view text) {
    return text.size() >= 4 && lower(text[0]) == 'x' && lower(text[1]) == 'n' && text[2] == '-' && text[3] == '-';
}

bool equal_nocase(std::string_view pattern, std::string_view subject) {
    if (pattern.size() != subject.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const auto p = static_cast<unsigned char>(pattern[i]);
        if (p == 0) return false;
        if (lower(p) != lower(static_cast<unsigned char>(subject[i]))) return false;
    }
    return true;
}

// Where the one wildcard of `pattern` stands, when it is a whole first label
// followed by at least two more labels; npos otherwise (the pattern is then
// taken literally).
std::size_t valid_star(std::string_view pattern) {
    constexpr int label_start = 1, label_idna = 2, label_hyphen = 4;
    std::size_t star = std::string_view::npos;
    int state = label_start;
    int dots = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const auto c = static_cast<unsigned char>(pattern[i]);
        if (c == '*') {
            const bool at_start = (state & label_start) != 0;
            const bool at_end = i + 1 == pattern.size() || pattern[i + 1] == '.';
            if (star != std::string_view::npos || (state & label_idna) != 0 || dots != 0) return std::string_view::npos;
            if (!at_start || !at_end) return std::string_view::npos;
            star = i;
            state &= ~label_start;
        } else if (is_alnum(c)) {
            if ((state & label_start) != 0 && starts_with_idna(pattern.substr(i))) state |= label_idna;
            state &= ~(label_hyphen | label_start);
        } else if (c == '.') {
            if ((state & (label_hyphen | label_start)) != 0) return std::string_view::npos;
            state = label_start;
            ++dots;
        } else if (c == '-') {
            if ((state & label_start) != 0) return std::string_view::npos;
            state |= label_hyphen;
        } else {
            return std::string_view::npos;
        }
    }
    if ((state & (label_start | label_hyphen)) != 0 || dots < 2) return std::string_view::npos;
    return star;
}

bool dns_entry_matches(std::string_view pattern, std::string_view host) {
    const std::size_t star = valid_star(pattern);
    if (star == std::string_view::npos) return equal_nocase(pattern, host);
    // The wildcard is the whole first label: it stands for one non-empty label
    // of letters, digits and hyphens.
    const std::string_view suffix = pattern.substr(star + 1);
    if (host.size() <= suffix.size()) return false;
    const std::string_view label = host.substr(0, host.size() - suffix.size());
    if (!equal_nocase(suffix, host.substr(label.size()))) return false;
    if (label.size() == 1 && label[0] == '*') return true;
    for (const char c : label)
        if (!is_alnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

// ---- Address literals, read as OpenSSL reads them -------------------------

bool parse_ipv4(std::string_view text, unsigned char* out) {
    std::size_t part = 0;
    std::size_t i = 0;
    for (; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
        const std::size_t first = i;
        unsigned value = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            if (value <= 255) value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (i == first || value > 255) return false;
        out[part] = static_cast<unsigned char>(value);
    }
    return i == text.size();
}

bool parse_hex_group(std::string_view text, unsigned char* out) {
    if (text.empty() || text.size() > 4) return false;
    unsigned value = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        value = value * 16 + digit;
    }
    out[0] = static_cast<unsigned char>(value >> 8);
    out[1] = static_cast<unsigned char>(value & 0xFF);
    return true;
}

bool parse_ipv6(std::string_view text, unsigned char* out) {
    std::array<unsigned char, 16> parsed{};
    std::size_t total = 0;
    int zero_at = -1;
    int zeros = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        const bool last = colon == std::string_view::npos;
        const std::string_view element = text.substr(start, last ? std::string_view::npos : colon - start);
        if (total == 16) return false;
        if (element.empty()) {
            if (zero_at == -1) zero_at = static_cast<int>(total);
            else if (zero_at != static_cast<int>(total)) return false;
            ++zeros;
        } else if (element.size() > 4) {
            // A dotted IPv4 tail, last only.
            if (total > 12 || !last || !parse_ipv4(element, parsed.data() + total)) return false;
            total += 4;
        } else {
            if (!parse_hex_group(element, parsed.data() + total)) return false;
            total += 2;
        }
        if (last) break;
        start = colon + 1;
    }
    if (zero_at == -1) {
        if (total != 16) return false;
    } else {
        if (total == 16 || zeros > 3) return false;
        if (zeros == 3 && total > 0) return false;
        if (zeros == 2 && zero_at != 0 && zero_at != static_cast<int>(total)) return false;
        if (zeros == 1 && (zero_at == 0 || zero_at == static_cast<int>(total))) return false;
    }
    if (zero_at == -1) {
        std::memcpy(out, parsed.data(), 16);
    } else {
        const auto at = static_cast<std::size_t>(zero_at);
        std::memset(out, 0, 16);
        std::memcpy(out, parsed.data(), at);
        std::memcpy(out + 16 - (total - at), parsed.data() + at, total - at);
    }
    return true;
}

std::optional<std::vector<unsigned char>> address_literal(std::string_view host) {
    std::vector<unsigned char> address;
    if (host.find(':') != std::string_view::npos) {
        address.resize(16);
        if (!parse_ipv6(host, address.data())) return std::nullopt;
    } else {
        address.resize(4);
        if (!parse_ipv4(host, address.data())) return std::nullopt;
    }
    return address;
}

std::optional<std::string> host_refusal(PCCERT_CONTEXT leaf, std::string_view host) {
    const auto names = alternative_names(leaf);
    if (const auto address = address_literal(host)) {
        if (names)
            for (const auto& entry : names->ip)
                if (entry == *address) return std::nullopt;
        return "IP address mismatch";
    }
    // A name with an empty first label would be a pattern for OpenSSL, not a host.
    if (host.empty() || host.front() == '.' || host.find('\0') != std::string_view::npos) return "hostname mismatch";
    if (names)
        for (const auto& entry : names->dns)
            if (dns_entry_matches(entry, host)) return std::nullopt;
    return "hostname mismatch";
}

// ---- The path -------------------------------------------------------------

// How far `certificate` can act as an authority, as OpenSSL ranks it: 0 not at
// all, 1 by its basic constraints, above 1 only as a trust anchor (an old
// version 1 root, or a key usage that allows signing certificates).
int authority_kind(PCCERT_CONTEXT certificate) {
    const auto usage = key_usage(certificate);
    if (usage.present && (!usage.value || (*usage.value & usage_key_cert_sign) == 0)) return 0;
    const auto constraints = basic_constraints(certificate);
    if (constraints.present) return constraints.value && constraints.value->ca ? 1 : 0;
    if (certificate->pCertInfo->dwVersion == CERT_V1 && self_signed(certificate)) return 3;
    if (usage.present) return 4;
    return 0;
}

bool fit_for_server(PCCERT_CONTEXT certificate, bool leaf) {
    const auto extended = server_usage(certificate);
    if (extended.present && !extended.value.value_or(false)) return false;
    if (!leaf) return true;
    if (!netscape_server_type(certificate)) return false;
    const auto usage = key_usage(certificate);
    constexpr unsigned char server_key_usages = usage_digital_signature | usage_key_encipherment | usage_key_agreement;
    return !usage.present || (usage.value && (*usage.value & server_key_usages) != 0);
}

const CERT_CONTEXT* contained(const std::vector<PCCERT_CONTEXT>& path, PCCERT_CONTEXT certificate) {
    for (PCCERT_CONTEXT member : path)
        if (same_certificate(member, certificate)) return member;
    return nullptr;
}

// The most fitting issuer of `subject` among `candidates`: one whose signature
// holds and that is within its validity before one that is not.
PCCERT_CONTEXT pick_issuer(PCCERT_CONTEXT subject, const std::vector<PCCERT_CONTEXT>& candidates,
                           const std::vector<PCCERT_CONTEXT>& path) {
    PCCERT_CONTEXT best = nullptr;
    int best_rank = -1;
    for (PCCERT_CONTEXT candidate : candidates) {
        if (contained(path, candidate) != nullptr || !likely_issued(candidate, subject)) continue;
        const int rank = (signed_by(subject, candidate) ? 2 : 0) + (within_validity(candidate) ? 1 : 0);
        if (rank > best_rank) {
            best = candidate;
            best_rank = rank;
        }
        if (rank == 3) break;
    }
    return best;
}

PCCERT_CONTEXT own_copy(const std::vector<PCCERT_CONTEXT>& roots, PCCERT_CONTEXT certificate) {
    for (PCCERT_CONTEXT root : roots) {
        if (same_certificate(root, certificate)) return root;
        if (same_name(root->pCertInfo->Subject, certificate->pCertInfo->Subject) &&
            same_key(root->pCertInfo->SubjectPublicKeyInfo, certificate->pCertInfo->SubjectPublicKeyInfo))
            return root;
    }
    return nullptr;
}

std::vector<Certificate> sent_certificates(PCCERT_CONTEXT leaf) {
    std::vector<Certificate> sent;
    if (leaf->hCertStore == nullptr) return sent;
    PCCERT_CONTEXT cursor = nullptr;
    while ((cursor = ::CertEnumCertificatesInStore(leaf->hCertStore, cursor)) != nullptr) {
        if (same_certificate(cursor, leaf)) continue;
        sent.emplace_back(::CertDuplicateCertificateContext(cursor));
    }
    return sent;
}

// Builds the path from the leaf to a trust anchor the way OpenSSL does: the
// issuer of each certificate among our roots first, then among what the server
// sent; once a root is on the path only roots follow. A self-signed certificate
// ends the path: trusted when it is one of our roots, refused otherwise. The
// refusal when no path exists.
std::optional<std::string> build_path(const std::vector<PCCERT_CONTEXT>& roots, const std::vector<PCCERT_CONTEXT>& sent,
                                      std::vector<PCCERT_CONTEXT>& path) {
    bool trusted = false;
    for (;;) {
        PCCERT_CONTEXT top = path.back();
        if (self_signed(top)) {
            if (trusted) return std::nullopt;
            PCCERT_CONTEXT own = own_copy(roots, top);
            if (own == nullptr)
                return path.size() == 1 ? "self-signed certificate" : "self-signed certificate in certificate chain";
            path.back() = own;
            return std::nullopt;
        }
        PCCERT_CONTEXT next = pick_issuer(top, roots, path);
        if (next != nullptr) {
            trusted = true;
        } else {
            if (trusted) return "unable to get issuer certificate";
            next = pick_issuer(top, sent, path);
            if (next == nullptr) return "unable to get local issuer certificate";
        }
        if (path.size() >= max_path_length) return "certificate chain too long";
        path.push_back(next);
    }
}

// A critical extension this check does not apply refuses the certificate, as
// path validation requires. Certificate policies count as applied: with no
// policy asked for, OpenSSL accepts any too; so do CRL distribution points,
// as OpenSSL checks no revocation unless asked. Policy constraints do not, so
// a chain that carries them is refused rather than trusted unchecked.
bool has_unhandled_critical_extension(PCCERT_CONTEXT certificate) {
    static constexpr const char* handled[] = {szOID_BASIC_CONSTRAINTS2, szOID_KEY_USAGE,     szOID_ENHANCED_KEY_USAGE,
                                              szOID_SUBJECT_ALT_NAME2,  szOID_CERT_POLICIES, szOID_CRL_DIST_POINTS,
                                              szOID_NAME_CONSTRAINTS};
    const CERT_INFO& info = *certificate->pCertInfo;
    for (DWORD i = 0; i < info.cExtension; ++i) {
        const CERT_EXTENSION& extension = info.rgExtension[i];
        if (!extension.fCritical) continue;
        if (extension.pszObjId == nullptr) return true;
        bool known = false;
        for (const char* oid : handled) known = known || std::strcmp(extension.pszObjId, oid) == 0;
        if (!known) return true;
    }
    return false;
}

std::optional<std::string> extension_refusal(const std::vector<PCCERT_CONTEXT>& path) {
    DWORD below = 0;  // authorities on the path under this one, self-issued ones not counted
    for (std::size_t i = 0; i < path.size(); ++i) {
        PCCERT_CONTEXT certificate = path[i];
        if (has_unhandled_critical_extension(certificate)) return "unhandled critical extension";
        if (i > 0) {
            const int kind = authority_kind(certificate);
            const bool anchor = i + 1 == path.size();
            if (kind == 0 || (!anchor && kind != 1)) return "invalid CA certificate";
        }
        if (path.size() > 1 && explicit_curve_key(certificate))
            return "Certificate public key has explicit ECC parameters";
        if (!fit_for_server(certificate, i == 0)) return "unsuitable certificate purpose";
        if (i > 1) {
            const auto constraints = basic_constraints(certificate);
            if (constraints.value && constraints.value->path_length && below > *constraints.value->path_length)
                return "path length constraint exceeded";
        }
        if (i > 0 && !self_issued(certificate)) ++below;
    }
    return std::nullopt;
}

// The authorities' keys, the anchor's included, and the digests of every
// signature but the anchor's own, certificate by certificate from the leaf up.
std::optional<std::string> strength_refusal(const std::vector<PCCERT_CONTEXT>& path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i > 0 && !strong_key(path[i])) return "CA certificate key too weak";
        if (i + 1 < path.size() && !strong_signature(path[i])) return "CA signature digest algorithm too weak";
    }
    return std::nullopt;
}

std::optional<std::string> time_refusal(PCCERT_CONTEXT certificate) {
    const LONG when = ::CertVerifyTimeValidity(nullptr, certificate->pCertInfo);
    if (when < 0) return "certificate is not yet valid";
    if (when > 0) return "certificate has expired";
    return std::nullopt;
}

// Signatures and validity from the anchor down; the anchor's own signature is
// not ours to judge.
std::optional<std::string> signature_refusal(const std::vector<PCCERT_CONTEXT>& path) {
    if (auto refused = time_refusal(path.back())) return refused;
    for (std::size_t i = path.size() - 1; i-- > 0;) {
        if (!signed_by(path[i], path[i + 1])) return "certificate signature failure";
        if (auto refused = time_refusal(path[i])) return refused;
    }
    return std::nullopt;
}

// Each authority's name constraints, critical or not, on every certificate
// below it but self-issued intermediates (the leaf always), in OpenSSL's order.
// The common name is never a host name here, so DNS subtrees pass it over.
std::optional<std::string> name_constraint_refusal(const std::vector<PCCERT_CONTEXT>& path) {
    for (std::size_t i = path.size(); i-- > 0;) {
        PCCERT_CONTEXT certificate = path[i];
        if (i != 0 && self_issued(certificate)) continue;
        const CERT_EXTENSION* names = find_extension(certificate, szOID_SUBJECT_ALT_NAME2);
        const std::span<const unsigned char> alternative_names =
            names != nullptr ? bytes(names->Value) : std::span<const unsigned char>();
        for (std::size_t j = path.size(); j-- > i + 1;) {
            const CERT_EXTENSION* constraints = find_extension(path[j], szOID_NAME_CONSTRAINTS);
            if (constraints == nullptr) continue;
            if (auto refused = name_constraints_refusal(bytes(constraints->Value),
                                                        bytes(certificate->pCertInfo->Subject), alternative_names))
                return refused;
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::shared_ptr<const TrustedRoots>, std::string> load_trusted_roots(std::string_view pem_bundle) {
    constexpr std::string_view begin_marker = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view end_marker = "-----END CERTIFICATE-----";
    auto roots = std::make_shared<TrustedRoots>();
    std::size_t at = 0;
    while ((at = pem_bundle.find(begin_marker, at)) != std::string_view::npos) {
        const std::size_t body = at + begin_marker.size();
        const std::size_t end = pem_bundle.find(end_marker, body);
        const std::size_t number = roots->certificates.size() + 1;
        if (end == std::string_view::npos)
            return std::unexpected("root certificate " + std::to_string(number) + " has no end");
        const std::string_view base64 = pem_bundle.substr(body, end - body);
        at = end + end_marker.size();
        DWORD size = 0;
        std::vector<BYTE> der;
        const auto length = static_cast<DWORD>(base64.size());
        bool decoded = ::CryptStringToBinaryA(base64.data(), length, CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                                              nullptr) != FALSE;
        if (decoded) {
            der.resize(size);
            decoded = ::CryptStringToBinaryA(base64.data(), length, CRYPT_STRING_BASE64, der.data(), &size, nullptr,
                                             nullptr) != FALSE;
        }
        PCCERT_CONTEXT certificate =
            decoded ? ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size) : nullptr;
        if (certificate == nullptr)
            return std::unexpected("root certificate " + std::to_string(number) +
                                   " cannot be read: " + io_error_text(static_cast<int>(::GetLastError())));
        roots->certificates.emplace_back(certificate);
    }
    if (roots->certificates.empty()) return std::unexpected(std::string("the root bundle holds no certificate"));
    return roots;
}

std::expected<void, std::string> check_server_certificate(const TrustedRoots& roots, PCCERT_CONTEXT leaf,
                                                          std::string_view host) {
    if (leaf == nullptr || leaf->pCertInfo == nullptr) return std::unexpected(std::string("no server certificate"));
    std::vector<PCCERT_CONTEXT> trusted;
    trusted.reserve(roots.certificates.size());
    for (const auto& root : roots.certificates) trusted.push_back(root.get());
    const std::vector<Certificate> sent_owned = sent_certificates(leaf);
    std::vector<PCCERT_CONTEXT> sent;
    for (const auto& certificate : sent_owned) sent.push_back(certificate.get());

    // The order of OpenSSL's checks, so that the first failure it would name is
    // the one named here.
    // The leaf's key before any issuer is looked for.
    if (!strong_key(leaf)) return std::unexpected(std::string("EE certificate key too weak"));
    std::vector<PCCERT_CONTEXT> path{leaf};
    if (auto refused = build_path(trusted, sent, path)) return std::unexpected(std::move(*refused));
    if (auto refused = extension_refusal(path)) return std::unexpected(std::move(*refused));
    if (auto refused = strength_refusal(path)) return std::unexpected(std::move(*refused));
    if (auto refused = host_refusal(path.front(), host)) return std::unexpected(std::move(*refused));
    if (auto refused = signature_refusal(path)) return std::unexpected(std::move(*refused));
    if (auto refused = name_constraint_refusal(path)) return std::unexpected(std::move(*refused));
    return {};
}

}  // namespace tolvane::platform::windows
