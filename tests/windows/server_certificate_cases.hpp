#pragma once
// What the server check must say for the certificates of make_test_certificates.sh,
// trusting trusted_test_roots: the texts OpenSSL gives the Linux build for the
// same certificates, host and settings. Kept apart from the test so that it is
// run against OpenSSL too (tests/core/platform/server_certificate_openssl_test.cpp).

#include <string_view>
#include <vector>

namespace tolvane::testing {

struct ServerCertificateCase {
    const char* what;
    const char* leaf;
    std::vector<const char*> sent;  // the other certificates of the server's chain
    const char* host;
    std::string_view refusal;  // empty: accepted
};

inline const std::vector<const char*> trusted_test_roots = {"ca", "ec_ca", "nc_root"};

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
    {"a critical CRL distribution point", "server_crl_critical", {}, "server.example.test", ""},
    {"a key rollover under path length 0", "server_via_rollover", {"rollover_new", "rollover_old"},
     "server.example.test", ""},
    {"an issuer in UTF8String, the authority's name in PrintableString", "server_issuer_utf8", {"name_ca"},
     "server.example.test", ""},
    {"an issuer in other letter case and spacing", "server_issuer_case", {"name_ca"}, "server.example.test", ""},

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
    {"an issuer with the authority's attributes in another order", "server_issuer_reordered", {"name_ca"},
     "server.example.test", "unable to get local issuer certificate"},
    {"an issuer whose name constraints do not read", "server_via_unreadable_nc", {"inter_unreadable_nc"},
     "server.example.test", "unable to get local issuer certificate"},

    {"an unknown critical extension", "server_unknown_critical", {}, "server.example.test",
     "unhandled critical extension"},

    {"an authority's critical name constraints, which the leaf meets", "server_via_name_constraints",
     {"inter_name_constraints"}, "server.example.test", ""},
    {"a DNS name within a constraint that is not critical; the common name outside", "server_allowed",
     {"inter_allowed_only"}, "www.allowed.test", ""},
    {"a DNS name outside a constraint that is not critical", "server_localhost", {"inter_allowed_only"}, "localhost",
     "permitted subtree violation"},
    {"an address a trusted root excludes", "server_ip_under_nc_root", {}, "127.0.0.1", "excluded subtree violation"},
    {"a subject within a directory-name constraint", "server_in_directory", {"inter_directory"},
     "server.example.test", ""},
    {"a subject outside a directory-name constraint", "server_via_directory", {"inter_directory"},
     "server.example.test", "permitted subtree violation"},
    {"a self-issued authority below a directory-name constraint, outside it", "server_via_dir_rollover",
     {"dir_rollover", "inter_directory"}, "server.example.test", ""},
    {"an e-mail constraint over a leaf with no e-mail name", "server_via_email", {"inter_email"},
     "server.example.test", ""},
    {"an e-mail name within an e-mail constraint", "server_email_allowed", {"inter_email"}, "server.example.test",
     ""},
    {"an e-mail name outside an e-mail constraint", "server_email_other", {"inter_email"}, "server.example.test",
     "permitted subtree violation"},
    {"an e-mail address in the subject outside an e-mail constraint", "server_subject_email", {"inter_email"},
     "server.example.test", "permitted subtree violation"},
    {"an other-name constraint over a leaf with no other name", "server_via_other_name", {"inter_other_name"},
     "server.example.test", ""},
    {"an other-name constraint over an other name", "server_other_name", {"inter_other_name"},
     "server.example.test", "unsupported name constraint type"},
    {"a DNS constraint with a maximum", "server_via_maximum", {"inter_maximum"}, "server.example.test",
     "name constraints minimum and maximum not supported"},
    {"a URI within a URI constraint", "server_uri_allowed", {"inter_uri"}, "server.example.test", ""},
    {"a URI outside a URI constraint", "server_uri_other", {"inter_uri"}, "server.example.test",
     "permitted subtree violation"},
    {"a DNS name an authority excludes", "server_via_uri", {"inter_uri"}, "server.example.test",
     "excluded subtree violation"},
    {"an intermediate whose own name breaks a constraint above it", "server_via_outside",
     {"inter_outside", "inter_name_constraints"}, "server.example.test", "permitted subtree violation"},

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
};

}  // namespace tolvane::testing
