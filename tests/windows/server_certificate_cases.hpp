/*
 * Lists certificate chains with the host asked for and the single refusal text the server check
 * must give, or an empty text for acceptance. Cases come in blank-line groups: accepted chains,
 * chain-building failures, critical extensions, name and address matching, validity periods,
 * issuer rules, signature encoding, key strength and digests, and strictly read encodings. Several
 * certificates appear more than once with another host, and these pairs fix which failure wins
 * when more than one applies. Names refer to files of the generating script and to the roots
 * listed in trusted_test_roots.
 */
#pragma once
// What the server check must say for the certificates of make_test_certificates.sh,
// trusting the roots of trusted_test_roots: the texts OpenSSL gives the Linux build for the same
// certificates, host and settings, but for name constraints, which OpenSSL
// applies and this check refuses. Kept apart from the test so that it can be
// run against OpenSSL too.

#include <string_view>
#include <vector>

namespace tolvane::testing {

// One check run: a leaf with the chain the server sends, a host, and the single expected outcome.
struct ServerCertificateCase {
    // A readable label for the case; many cases share a leaf and differ only in this label, the
    // host or the chain.
    const char* what;
    // The name of the server's own certificate. The same leaf is reused across cases, for example
    // "server" appears in eight cases with different hosts or chains.
    const char* leaf;
    // Kept in the order the server would send them, which need not be issuing order, as the "out
    // of order" case shows. This list may include a trusted root, a copy of it, or a root of the
    // same name with another key, and an empty list means only the leaf is sent.
    std::vector<const char*> sent;  // the other certificates of the server's chain
    // Names are matched without regard to case, so "ALIAS.Example.TEST" is accepted. Address forms
    // such as leading zeros, a fully written IPv6 address or an IPv4 tail still count as
    // addresses, while "127.1" and a zoned address are taken as names and fail with a hostname
    // mismatch. A trailing dot is refused.
    const char* host;
    // The pairs show which failure is reported first. An expired leaf for another host gives a
    // hostname mismatch, and so does a mismatched inner signature algorithm for another host. A
    // weak key, a weak signing digest or explicit curve parameters are still reported over the
    // wrong host, and a weak leaf key is reported even when its issuer is unknown.
    std::string_view refusal;  // empty: accepted
};

// The trust anchors for every case. The "1024-bit trusted root" case sends no chain, so its weak
// root must come from this list. The SHA-1-signed root case is accepted, so the digest of a
// trusted root's own signature is not judged.
inline const std::vector<const char*> trusted_test_roots = {"ca", "ec_ca", "weak_ca", "weak_sha1_ca"};

// Key size limits follow OpenSSL's 112-bit floor: a 1962-bit RSA leaf is refused and a 1963-bit
// one accepted. Duplicate extensions are refused only when OpenSSL reads that extension, which
// then shows as a missing issuer rather than a parse error; a duplicate that OpenSSL does not read
// is accepted.
inline const std::vector<ServerCertificateCase> server_certificate_cases = {
    {"a DNS entry", "server", {}, "server.example.test", ""},
    {"another DNS entry, in another case", "server", {}, "ALIAS.Example.TEST", ""},
    {"an IPv4 entry", "server_ip", {}, "127.0.0.1", ""},
    {"an IPv6 entry", "server_ip", {}, "::1", ""},
    {"an IPv6 entry written out", "server_ip", {}, "0:0:0:0:0:0:0:1", ""},
    {"an IPv4 entry written with leading zeros", "server_ip", {}, "127.000.000.0001", ""},
    {"an IPv6 entry with an IPv4 tail", "server_ip", {}, "::0.0.0.1", ""},
    {"a DNS entry beside IP entries", "server_ip", {}, "localhost", ""},
    {"a whole-label wildcard", "server_wildcard", {}, "a-1.example.test", ""},
    {"an ECDSA chain", "server_ec", {}, "server.example.test", ""},
    {"the trusted root sent along", "server", {"ca"}, "server.example.test", ""},
    {"a sent intermediate", "server_via_inter", {"inter"}, "server.example.test", ""},
    {"a sent intermediate and the root", "server_via_inter", {"inter", "ca"}, "server.example.test", ""},
    {"a copy of the trusted root sent along", "server_via_inter", {"inter", "ca_reissued"}, "server.example.test",
     ""},
    {"two sent intermediates, out of order", "server_via_two", {"inter_open", "inter_mid"}, "server.example.test", ""},
    {"an unknown extension that is not critical", "server_unknown_noncritical", {}, "server.example.test", ""},
    {"an ECDSA signature whose r is shorter than the curve", "sig_short_r", {}, "server.example.test", ""},
    {"ECDSA by a P-384 key", "sig_server_via_p384", {"sig_p384_inter"}, "server.example.test", ""},
    {"ECDSA by a P-256 key over a SHA-512 digest", "sig_sha512_p256", {}, "server.example.test", ""},

    {"a self-signed leaf", "self_signed", {}, "server.example.test", "self-signed certificate"},
    {"a self-signed leaf for another host", "self_signed", {}, "other.example.test", "self-signed certificate"},
    {"an unknown authority", "server_unknown_ca", {}, "server.example.test",
     "unable to get local issuer certificate"},
    {"an unknown authority sent along", "server_unknown_ca", {"other_ca"}, "server.example.test",
     "self-signed certificate in certificate chain"},
    {"a root of the trusted name with another key", "server_via_fake", {"fake_inter", "fake_ca"},
     "server.example.test", "self-signed certificate in certificate chain"},
    {"the intermediate not sent", "server_via_inter", {}, "server.example.test",
     "unable to get local issuer certificate"},
    {"intermediates that issue each other", "server_via_loop", {"loop_a", "loop_b"}, "server.example.test",
     "unable to get local issuer certificate"},

    {"an unknown critical extension", "server_unknown_critical", {}, "server.example.test",
     "unhandled critical extension"},
    {"an authority's name constraints, which this check does not apply", "server_via_name_constraints",
     {"inter_name_constraints"}, "server.example.test", "unhandled critical extension"},

    {"another host", "server", {}, "other.example.test", "hostname mismatch"},
    {"a trailing dot", "server", {}, "server.example.test.", "hostname mismatch"},
    {"a suffix of the name", "server", {}, "example.test", "hostname mismatch"},
    {"a name longer than the entry", "server", {}, "x.server.example.test", "hostname mismatch"},
    {"an address against DNS entries", "server", {}, "127.0.0.1", "IP address mismatch"},
    {"another address", "server_ip", {}, "127.0.0.2", "IP address mismatch"},
    {"another IPv6 address", "server_ip", {}, "::2", "IP address mismatch"},
    {"an IPv4 entry in IPv6 form", "server_ip", {}, "::ffff:127.0.0.1", "IP address mismatch"},
    {"an address with a zone, taken for a name", "server_ip", {}, "::1%1", "hostname mismatch"},
    {"a short address, taken for a name", "server_ip", {}, "127.1", "hostname mismatch"},
    {"an address against a DNS entry of its text", "server_ip_as_dns", {}, "127.0.0.1", "IP address mismatch"},
    {"the common name only", "server_no_san", {}, "server.example.test", "hostname mismatch"},
    {"a partial-label wildcard", "server_partial_wildcard", {}, "foo.example.test", "hostname mismatch"},
    {"a wildcard over two labels", "server_wildcard", {}, "a.b.example.test", "hostname mismatch"},
    {"a wildcard over no label", "server_wildcard", {}, "example.test", "hostname mismatch"},

    {"an expired leaf", "server_expired", {}, "server.example.test", "certificate has expired"},
    {"a leaf not yet valid", "server_not_yet_valid", {}, "server.example.test", "certificate is not yet valid"},
    {"an expired leaf for another host", "server_expired", {}, "other.example.test", "hostname mismatch"},

    {"an issuer that is no CA", "server_via_not_ca", {"not_ca"}, "server.example.test", "invalid CA certificate"},
    {"an issuer without basic constraints", "server_via_no_constraints", {"no_constraints"}, "server.example.test",
     "invalid CA certificate"},
    {"an issuer that may not sign certificates", "server_via_no_keycertsign", {"inter_no_keycertsign"},
     "server.example.test", "invalid CA certificate"},
    {"an intermediate below path length 0", "server_below_pathlen", {"inter_below", "inter"},
     "server.example.test", "path length constraint exceeded"},
    {"a leaf for client authentication", "server_client_eku", {}, "server.example.test",
     "unsuitable certificate purpose"},
    {"a leaf whose key may only sign certificates", "server_keycertsign_only", {}, "server.example.test",
     "unsuitable certificate purpose"},
    {"the trusted root as the leaf", "ca", {}, "server.example.test", "unsuitable certificate purpose"},

    {"an ECDSA signature with a needless zero byte before r", "sig_padded_r", {}, "server.example.test",
     "certificate signature failure"},

    // Key strength and digests, as at OpenSSL's security level 2.
    {"a 1024-bit RSA leaf", "weak_leaf_1024", {}, "server.example.test", "EE certificate key too weak"},
    {"a 512-bit RSA leaf", "weak_leaf_512", {}, "server.example.test", "EE certificate key too weak"},
    {"a 1962-bit RSA leaf", "weak_leaf_1962", {}, "server.example.test", "EE certificate key too weak"},
    {"a 1963-bit RSA leaf, 112 bits strong for OpenSSL", "weak_leaf_1963", {}, "server.example.test", ""},
    {"a P-192 leaf", "weak_leaf_p192", {}, "server.example.test", "EE certificate key too weak"},
    {"an Ed25519 leaf, 128 bits strong", "weak_leaf_ed25519", {}, "server.example.test", ""},
    {"a weak leaf key, judged before its issuer is looked for", "weak_leaf_unknown_ca", {}, "server.example.test",
     "EE certificate key too weak"},
    {"a 1024-bit intermediate", "weak_server_via_inter", {"weak_inter"}, "server.example.test",
     "CA certificate key too weak"},
    {"a 1024-bit trusted root", "weak_server_via_ca", {}, "server.example.test", "CA certificate key too weak"},
    {"a SHA-1-signed leaf", "weak_leaf_sha1", {}, "server.example.test", "CA signature digest algorithm too weak"},
    {"an MD5-signed leaf", "weak_leaf_md5", {}, "server.example.test", "CA signature digest algorithm too weak"},
    {"a SHA-1-signed leaf for another host", "weak_leaf_sha1", {}, "other.example.test",
     "CA signature digest algorithm too weak"},
    {"a SHA-1-signed leaf for client authentication", "weak_leaf_sha1_client", {}, "server.example.test",
     "unsuitable certificate purpose"},
    {"a SHA-1-signed intermediate", "weak_server_via_sha1", {"weak_inter_sha1"}, "server.example.test",
     "CA signature digest algorithm too weak"},
    {"an MD5-signed intermediate", "weak_server_via_md5", {"weak_inter_md5"}, "server.example.test",
     "CA signature digest algorithm too weak"},
    {"a trusted root signed by SHA-1 itself", "weak_server_via_sha1_ca", {}, "server.example.test", ""},

    // Certificates read strictly.
    {"an extension OpenSSL reads, twice in the leaf", "strict_twice_san", {}, "server.example.test",
     "unable to get local issuer certificate"},
    {"an extension OpenSSL does not read, twice", "strict_twice_unknown", {}, "server.example.test", ""},
    {"an extension twice in the intermediate", "server_via_inter", {"strict_inter_twice"},
     "server.example.test", "unable to get local issuer certificate"},
    {"another signature algorithm inside than outside", "strict_inner_algorithm", {}, "server.example.test",
     "certificate signature failure"},
    {"another signature algorithm inside, for another host", "strict_inner_algorithm", {}, "other.example.test",
     "hostname mismatch"},
    {"a leaf key on explicit curve parameters", "strict_explicit_leaf", {}, "server.example.test",
     "Certificate public key has explicit ECC parameters"},
    {"a leaf key on explicit curve parameters, for another host", "strict_explicit_leaf", {}, "other.example.test",
     "Certificate public key has explicit ECC parameters"},
    {"an intermediate key on explicit curve parameters", "strict_server_via_explicit", {"strict_explicit_inter"},
     "server.example.test", "Certificate public key has explicit ECC parameters"},
    {"a Netscape certificate type for clients only", "strict_netscape_client", {}, "server.example.test",
     "unsuitable certificate purpose"},
    {"a Netscape certificate type for servers", "strict_netscape_server", {}, "server.example.test", ""},
};

}  // namespace tolvane::testing
