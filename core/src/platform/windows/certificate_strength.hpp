#pragma once
// Key and signature strength as OpenSSL 3 rates them at security level 2 (112
// bits), the level the Linux build verifies at.

#include <windows.h>
#include <wincrypt.h>

namespace tolvane::platform::windows {

// Whether the certificate's public key is strong enough; a key of a type or
// form OpenSSL cannot read counts as weak, as it does there.
bool strong_key(PCCERT_CONTEXT certificate);

// Whether the digest of the certificate's own signature is strong enough (not
// MD5 or SHA-1); an unknown signature algorithm counts as weak.
bool strong_signature(PCCERT_CONTEXT certificate);

}  // namespace tolvane::platform::windows
