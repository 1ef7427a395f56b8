// The optional libraries, linked into the program: Windows ships neither reply
// decoder, and a DLL of ours beside the program would be one more file to hand
// out and one more a stranger could replace. Their names open tables of the
// linked functions, which the callers bind as they bind a loaded library's.
#include "platform/dynamic_library.hpp"

#include <brotli/decode.h>
#include <zstd.h>

#include <array>
#include <span>
#include <string_view>

namespace tolvane::platform {

const char* const brotli_decoder_library = "brotlidec (linked in)";
const char* const zstd_decoder_library = "libzstd (linked in)";

namespace {

struct LinkedFunction {
    std::string_view name;
    void* address;
};

template <typename F>
LinkedFunction linked(std::string_view name, F* function) {
    return {name, reinterpret_cast<void*>(function)};
}

struct LinkedLibrary {
    std::string_view name;
    std::span<const LinkedFunction> functions;
};

const std::array brotli_functions{
    linked("BrotliDecoderCreateInstance", &BrotliDecoderCreateInstance),
    linked("BrotliDecoderDestroyInstance", &BrotliDecoderDestroyInstance),
    linked("BrotliDecoderDecompressStream", &BrotliDecoderDecompressStream),
    linked("BrotliDecoderGetErrorCode", &BrotliDecoderGetErrorCode),
    linked("BrotliDecoderErrorString", &BrotliDecoderErrorString),
};

const std::array zstd_functions{
    linked("ZSTD_createDCtx", &ZSTD_createDCtx),
    linked("ZSTD_freeDCtx", &ZSTD_freeDCtx),
    linked("ZSTD_DCtx_setParameter", &ZSTD_DCtx_setParameter),
    linked("ZSTD_decompressStream", &ZSTD_decompressStream),
    linked("ZSTD_isError", &ZSTD_isError),
    linked("ZSTD_getErrorName", &ZSTD_getErrorName),
};

const std::array<LinkedLibrary, 2> libraries{{
    {brotli_decoder_library, brotli_functions},
    {zstd_decoder_library, zstd_functions},
}};

}  // namespace

std::expected<LibraryHandle, std::string> open_library(const char* library) {
    for (const auto& linked_library : libraries)
        if (linked_library.name == library) return LibraryHandle{const_cast<LinkedLibrary*>(&linked_library)};
    return std::unexpected(std::string(library) + ": not linked into this program");
}

std::expected<void*, std::string> find_symbol(LibraryHandle library, const char* name) {
    const auto* linked_library = static_cast<const LinkedLibrary*>(library.native);
    for (const auto& function : linked_library->functions)
        if (function.name == name) return function.address;
    return std::unexpected(std::string(name) + ": not linked into this program");
}

}  // namespace tolvane::platform
