#pragma once
// What every TLS client of the program sets up, on both systems, so that neither
// depends on how its OpenSSL was built or configured: no configuration file is
// read, TLS 1.2 is the floor, security level 2 (no keys or digests weaker than
// 112 bits), the peer is verified against the built-in roots alone, its name
// against the host, and SNI is sent for host names. Plain OpenSSL, so that the
// certificate tests run through the same settings without Asio.

#include <openssl/ssl.h>

#include <optional>
#include <string>

namespace tolvane::platform::tls {

// A bare client context (owned by the caller), made after OpenSSL has been
// started without its configuration (OPENSSL_CONF or the build's own folder):
// made before any other OpenSSL call, it settles that for the whole process.
// Null when OpenSSL cannot make one.
SSL_CTX* new_client_context();

// The protocol floor, the security level, peer verification and the built-in
// roots, for connections made from the context after this call (each copies
// them when it is made). The error text when one cannot be set.
std::optional<std::string> secure_client_context(SSL_CTX* context);

// One connection's server name: sent as SNI (host names only, never address
// literals) and required of the peer's certificate. The error text when OpenSSL
// takes neither.
std::optional<std::string> expect_server(SSL* connection, const std::string& host);

}  // namespace tolvane::platform::tls
