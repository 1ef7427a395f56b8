#pragma once
// Whether a certificate's signature was made with its issuer's key, the same
// under wine and on Windows.

#include <windows.h>
#include <wincrypt.h>

namespace tolvane::platform::windows {

// ECDSA signatures are checked here with CNG: wine's crypt32 refuses those
// whose r or s is shorter than the curve size. Other algorithms go to
// CryptVerifyCertificateSignatureEx.
bool signed_by(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer);

}  // namespace tolvane::platform::windows
