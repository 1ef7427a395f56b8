#pragma once
// The peer-name check both TLS clients leave to OpenSSL, so that they accept and
// refuse the same certificates.

#include <openssl/x509_vfy.h>

#include <string>

namespace tolvane::platform {

// Makes verification require `host` (a DNS name, or an IP address literal without
// brackets) among the certificate's subject alternative names. The subject's
// common name never stands in for them, and a wildcard matches whole labels only.
// False when OpenSSL refuses the name.
bool require_peer_name(X509_VERIFY_PARAM* param, const std::string& host);

}  // namespace tolvane::platform
