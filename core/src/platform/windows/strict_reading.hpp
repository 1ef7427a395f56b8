#pragma once
// What OpenSSL refuses in the form of a certificate, apart from what it says.

#include <windows.h>
#include <wincrypt.h>

namespace tolvane::platform::windows {

// False when one of the extensions OpenSSL reads is there twice: OpenSSL then
// takes the certificate for unreadable, so that it issues nothing and has no
// issuer.
bool extensions_read_once(PCCERT_CONTEXT certificate);

// Whether the key is an elliptic-curve key given by explicit curve parameters
// instead of a named curve.
bool explicit_curve_key(PCCERT_CONTEXT certificate);

}  // namespace tolvane::platform::windows
