#pragma once
// The TLS server check of the Windows build, done by the program itself: the
// chain the server sent, up to one of the built-in roots, and the host against
// the certificate's subject alternative names. The system's certificate store
// is never consulted, so both builds trust exactly the same authorities.

#include <windows.h>
#include <wincrypt.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tolvane::platform::windows {

// The built-in roots (PEM bundle), decoded once per agent.
class TrustedRoots;
std::expected<std::shared_ptr<const TrustedRoots>, std::string> load_trusted_roots(std::string_view pem_bundle);

// Accepts `leaf` when a path leads from it through the intermediates the server
// sent (the certificates of the leaf's own store) to one of `roots`, every
// certificate on it within its validity, every issuer a CA, the names below
// each authority within its name constraints, the leaf fit for server
// authentication, every key and signature digest as strong as OpenSSL's
// security level 2 asks, and `host` (a DNS name, or an IP literal without
// brackets) among the leaf's DNS or IP entries (never the common name; a
// wildcard stands for one whole label). The refusal reads as OpenSSL's
// verification texts do ("self-signed certificate", "hostname mismatch", ...),
// so that both builds say the same.
std::expected<void, std::string> check_server_certificate(const TrustedRoots& roots, PCCERT_CONTEXT leaf,
                                                          std::string_view host);

}  // namespace tolvane::platform::windows
