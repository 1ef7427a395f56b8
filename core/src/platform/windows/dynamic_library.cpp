// Run-time loading with LoadLibraryExW and GetProcAddress.
#include "platform/dynamic_library.hpp"

#include "platform/os_error.hpp"
#include "platform/windows/wide_text.hpp"

#include <windows.h>

namespace tolvane::platform {

const char* const brotli_decoder_library = "brotlidec.dll";
const char* const zstd_decoder_library = "libzstd.dll";

std::expected<LibraryHandle, std::string> open_library(const char* library) {
    // The program's folder and the system's, never the current folder: a DLL
    // dropped beside the trader's files must not be loaded.
    HMODULE module = ::LoadLibraryExW(windows::to_wide(library).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module != nullptr) return LibraryHandle{reinterpret_cast<void*>(module)};
    return std::unexpected(std::string(library) + ": " + io_error_text(static_cast<int>(::GetLastError())));
}

std::expected<void*, std::string> find_symbol(LibraryHandle library, const char* name) {
    FARPROC symbol = ::GetProcAddress(static_cast<HMODULE>(library.native), name);
    if (symbol != nullptr) return reinterpret_cast<void*>(symbol);
    return std::unexpected(std::string(name) + ": " + io_error_text(static_cast<int>(::GetLastError())));
}

}  // namespace tolvane::platform
