#pragma once
// Undoing a reply's content encodings. gzip and deflate go through zlib, which
// the program links; the brotli and zstd decoders are opened as optional
// libraries (platform/dynamic_library.hpp) on the first reply that needs one,
// so a Linux run that never sees such a reply never loads them.

#include "platform/dynamic_library.hpp"
#include "platform/http_client.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace tolvane::platform::http_detail {

// The entry points of the run-time decoders, typed as their public headers
// declare them (the unit tests hold the two side by side). `bind` points each at
// the library's function and gives the loader's reason for the first one missing.

struct BrotliDecoderState;
struct Brotli {
    enum Result : int { Error = 0, Success = 1, NeedsMoreInput = 2, NeedsMoreOutput = 3 };
    BrotliDecoderState* (*create)(void* (*)(void*, std::size_t), void (*)(void*, void*), void*);
    void (*destroy)(BrotliDecoderState*);
    Result (*decompress_stream)(BrotliDecoderState*, std::size_t* available_in, const std::uint8_t** next_in,
                                std::size_t* available_out, std::uint8_t** next_out, std::size_t* total_out);
    int (*error_code)(const BrotliDecoderState*);
    const char* (*error_string)(int);

    static constexpr const char* name = "brotli";
    std::expected<void, std::string> bind(LibraryHandle handle);
};

struct Zstd {
    struct InBuffer {
        const void* src;
        std::size_t size;
        std::size_t pos;
    };
    struct OutBuffer {
        void* dst;
        std::size_t size;
        std::size_t pos;
    };
    static constexpr int window_log_max = 100;  // ZSTD_d_windowLogMax
    void* (*create)();
    std::size_t (*destroy)(void*);
    std::size_t (*set_parameter)(void*, int, int);
    std::size_t (*decompress_stream)(void*, OutBuffer*, InBuffer*);
    unsigned (*is_error)(std::size_t);
    const char* (*error_name)(std::size_t);

    static constexpr const char* name = "zstd";
    std::expected<void, std::string> bind(LibraryHandle handle);
};

// Where the run-time decoders come from; a test names a missing library.
struct DecoderLibraries {
    const char* brotli = brotli_decoder_library;
    const char* zstd = zstd_decoder_library;
};

// The body with the reply's content encodings undone, last applied first, up to
// the first coding this client does not know, which leaves the body as it stands
// from there; an empty body stays empty. The output stops at max_reply_body; an
// encoding that does not decode, or a decoder that cannot be loaded ("brotli
// decoder unavailable: ..."), leaves the body unreadable with that text.
std::expected<std::string, std::string> decode_body(std::string body, const HeaderList& headers,
                                                    const DecoderLibraries& libraries = {});

}  // namespace tolvane::platform::http_detail
