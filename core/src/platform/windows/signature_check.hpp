#pragma once
// Whether a certificate's signature was made with its issuer's key, the same
// under wine and on Windows.

#include <windows.h>
#include <wincrypt.h>

#include <optional>
#include <span>
#include <string>

namespace tolvane::platform::windows {

// False too when the signature algorithm inside the signed part is not the one
// outside. ECDSA signatures are checked here with CNG: wine's crypt32 refuses
// those whose r or s is shorter than the curve size. Other algorithms go to
// CryptVerifyCertificateSignatureEx.
bool signed_by(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer);

// The signature algorithm outside the signed part, the one the signature is
// checked by; nothing when the certificate cannot be read so.
struct SignatureAlgorithm {
    std::string oid;
    std::span<const unsigned char> parameters;  // DER, empty when absent
};
std::optional<SignatureAlgorithm> signature_algorithm(PCCERT_CONTEXT certificate);

}  // namespace tolvane::platform::windows
