#pragma once
// The trusted root certificates (PEM), embedded at build time from the system
// bundle. TLS clients load only these; the system's default paths are never used.
// The unit tests link a definition of their own that can add a test authority;
// the program has no way to add one.

#include <string_view>

namespace tolvane::platform {

std::string_view builtin_root_certificates_pem();

}  // namespace tolvane::platform
