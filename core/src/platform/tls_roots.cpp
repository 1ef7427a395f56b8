/*
 * Returns the embedded root certificates as a view spanning the two linker symbols, copying
 * nothing.
 */
#include "platform/tls_roots.hpp"

extern "C" const char tolvane_tls_roots_begin[];
extern "C" const char tolvane_tls_roots_end[];

namespace tolvane::platform {

std::string_view builtin_root_certificates_pem() {
    return {tolvane_tls_roots_begin, static_cast<std::size_t>(tolvane_tls_roots_end - tolvane_tls_roots_begin)};
}

}  // namespace tolvane::platform
