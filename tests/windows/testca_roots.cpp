// The roots of tolvane-cli-testca.exe: the built-in bundle followed by the test
// authority the simulated servers' certificates come from. Linked before the
// platform library, so its definition is the one the program uses.
#include "platform/tls_roots.hpp"

extern "C" const char tolvane_testca_roots_begin[];
extern "C" const char tolvane_testca_roots_end[];

namespace tolvane::platform {

std::string_view builtin_root_certificates_pem() {
    return {tolvane_testca_roots_begin,
            static_cast<std::size_t>(tolvane_testca_roots_end - tolvane_testca_roots_begin)};
}

}  // namespace tolvane::platform
