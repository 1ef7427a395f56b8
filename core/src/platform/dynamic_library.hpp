#pragma once
// Libraries reached by name, for features that only some runs need. On Linux
// they are opened at run time: the program neither links them nor needs them
// installed to start. The Windows program links them in, as Windows ships
// none of them, and their names find the linked functions. A library once
// opened stays loaded for the rest of the run. Any thread may call these.

#include <expected>
#include <string>
#include <utility>

namespace tolvane::platform {

// An opened library, as the system's loader names it.
struct LibraryHandle {
    void* native = nullptr;
};

// The names the optional reply decoders are opened by.
extern const char* const brotli_decoder_library;
extern const char* const zstd_decoder_library;

// The handle of `library`, or the loader's reason why not.
std::expected<LibraryHandle, std::string> open_library(const char* library);

// The address of `name` in `library`, or the loader's reason why not (empty when
// it gives none).
std::expected<void*, std::string> find_symbol(LibraryHandle library, const char* name);

// Points `target` at the function `name` of `library`; the loader's reason when
// it is missing.
template <typename F>
std::expected<void, std::string> bind_symbol(LibraryHandle library, const char* name, F& target) {
    auto symbol = find_symbol(library, name);
    if (!symbol) return std::unexpected(std::move(symbol.error()));
    target = reinterpret_cast<F>(*symbol);
    return {};
}

}  // namespace tolvane::platform
