// Stands in for the library's builtin_root_certificates_pem() in the unit tests
// (the linker takes this definition before the archive's).
#include "core/platform/tls_test_roots.hpp"

#include "platform/tls_roots.hpp"

#include <mutex>

extern "C" const char tolvane_tls_roots_begin[];
extern "C" const char tolvane_tls_roots_end[];

namespace {

std::mutex roots_mutex;
std::string extra_roots;
std::string all_roots;

void rebuild() {
    all_roots.assign(tolvane_tls_roots_begin, static_cast<std::size_t>(tolvane_tls_roots_end - tolvane_tls_roots_begin));
    if (!all_roots.empty() && all_roots.back() != '\n') all_roots += '\n';
    all_roots += extra_roots;
}

}  // namespace

namespace tolvane::platform {

std::string_view builtin_root_certificates_pem() {
    std::lock_guard lock(roots_mutex);
    if (all_roots.empty()) rebuild();
    return all_roots;
}

}  // namespace tolvane::platform

namespace tolvane::testing {

TrustedTestRoot::TrustedTestRoot(std::string pem) {
    std::lock_guard lock(roots_mutex);
    extra_roots = std::move(pem);
    rebuild();
}

TrustedTestRoot::~TrustedTestRoot() {
    std::lock_guard lock(roots_mutex);
    extra_roots.clear();
    rebuild();
}

}  // namespace tolvane::testing
