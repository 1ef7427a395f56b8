#pragma once
// Test authorities for the TLS clients. The unit tests link their own
// builtin_root_certificates_pem(): the built-in roots followed by the
// authorities trusted here, for as long as a TrustedTestRoot lives.

#include <string>

namespace tolvane::testing {

class TrustedTestRoot {
public:
    explicit TrustedTestRoot(std::string pem);
    ~TrustedTestRoot();
    TrustedTestRoot(const TrustedTestRoot&) = delete;
    TrustedTestRoot& operator=(const TrustedTestRoot&) = delete;
};

}  // namespace tolvane::testing
