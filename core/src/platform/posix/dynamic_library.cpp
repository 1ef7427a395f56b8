// Run-time loading with dlopen and dlsym.
#include "platform/dynamic_library.hpp"

#include <dlfcn.h>

namespace tolvane::platform {

const char* const brotli_decoder_library = "libbrotlidec.so.1";
const char* const zstd_decoder_library = "libzstd.so.1";

std::expected<LibraryHandle, std::string> open_library(const char* library) {
    // RTLD_NOW resolves every symbol at load, so unresolved dependencies fail here and not at a
    // later call. RTLD_LOCAL keeps the library's symbols out of lookups by libraries loaded later.
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) return LibraryHandle{handle};
    // dlerror can return null when nothing was recorded, so the message falls back to naming the
    // library.
    const char* why = ::dlerror();
    return std::unexpected(why != nullptr ? std::string(why) : "cannot load " + std::string(library));
}

std::expected<void*, std::string> find_symbol(LibraryHandle library, const char* name) {
    void* symbol = ::dlsym(library.native, name);
    if (symbol != nullptr) return symbol;
    const char* why = ::dlerror();
    // With no recorded error, the failure carries empty text.
    return std::unexpected(why != nullptr ? std::string(why) : std::string());
}

}  // namespace tolvane::platform
