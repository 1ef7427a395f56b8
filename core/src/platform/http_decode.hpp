#pragma once
// Undoing a reply's content encodings. gzip and deflate go through zlib, which
// the program links; brotli and zstd decoders are opened at run time, on the
// first reply that needs one, so a run that never sees such a reply never
// loads them.

#include "platform/http_client.hpp"

#include <expected>
#include <string>

namespace tolvane::platform::http_detail {

// Where the run-time decoders come from; a test names a missing library.
struct DecoderLibraries {
    const char* brotli = "libbrotlidec.so.1";
    const char* zstd = "libzstd.so.1";
};

// The body with the reply's content encodings undone, last applied first, up to
// the first coding this client does not know, which leaves the body as it stands
// from there; an empty body stays empty. The output stops at max_reply_body; an
// encoding that does not decode, or a decoder that cannot be loaded ("brotli
// decoder unavailable: ..."), leaves the body unreadable with that text.
std::expected<std::string, std::string> decode_body(std::string body, const HeaderList& headers,
                                                    const DecoderLibraries& libraries = {});

}  // namespace tolvane::platform::http_detail
