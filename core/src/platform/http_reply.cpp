// The parts of the HTTP client that need no transport: undoing a reply's
// content encodings, reading its body, error texts and query encoding.
#include "platform/http_client.hpp"

#include "platform/dynamic_library.hpp"
#include "platform/http_decode.hpp"
#include "platform/http_syntax.hpp"
#include "text/utf8.hpp"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvane::platform {
namespace http_detail {
namespace {

// The loader's reason for the first symbol of a decoder that is missing.
std::expected<void, std::string> first_failure(std::initializer_list<std::expected<void, std::string>> bound) {
    // Every bind_symbol call in the list has already run before this loop, so each pointer is
    // looked up. The loop only picks the earliest failure in list order, and a list with no
    // failure gives success.
    for (const auto& symbol : bound)
        if (!symbol) return symbol;
    return {};
}

}  // namespace

std::expected<void, std::string> Brotli::bind(LibraryHandle handle) {
    return first_failure({bind_symbol(handle, "BrotliDecoderCreateInstance", create),
                          bind_symbol(handle, "BrotliDecoderDestroyInstance", destroy),
                          bind_symbol(handle, "BrotliDecoderDecompressStream", decompress_stream),
                          bind_symbol(handle, "BrotliDecoderGetErrorCode", error_code),
                          bind_symbol(handle, "BrotliDecoderErrorString", error_string)});
}

std::expected<void, std::string> Zstd::bind(LibraryHandle handle) {
    return first_failure({bind_symbol(handle, "ZSTD_createDCtx", create), bind_symbol(handle, "ZSTD_freeDCtx", destroy),
                          bind_symbol(handle, "ZSTD_DCtx_setParameter", set_parameter),
                          bind_symbol(handle, "ZSTD_decompressStream", decompress_stream),
                          bind_symbol(handle, "ZSTD_isError", is_error),
                          bind_symbol(handle, "ZSTD_getErrorName", error_name)});
}

}  // namespace http_detail

namespace {

using http_detail::Brotli;
using http_detail::BrotliDecoderState;
using http_detail::Zstd;

// Decoded output is produced in pieces of this size, each checked against the cap.
constexpr std::size_t decode_chunk = 64 * 1024;

// This is built anew on each call. decode_body compares a failure against this exact text to tell
// the size cap apart from bad data.
std::string too_large_text() { return "reply body larger than " + std::to_string(max_reply_body) + " bytes"; }

constexpr const char* truncated_text = "compressed reply body is truncated";
constexpr const char* cannot_start_text = "cannot start decoding the reply body";

// Undoes one zlib-handled encoding; the output stops at the reply cap. A gzip
// body may hold several members, one after another: each is undone in turn;
// bytes after a member that do not start another are left alone.
std::expected<std::string, std::string> inflate_body(std::string_view input, int window_bits) {
    // Zeroed so that zalloc, zfree and opaque are null, which has zlib use its default allocator.
    z_stream z{};
    if (inflateInit2(&z, window_bits) != Z_OK) return std::unexpected(cannot_start_text);
    // 16 + MAX_WBITS asks zlib for the gzip wrapper, MAX_WBITS for the zlib one and -MAX_WBITS for
    // a raw stream. Only gzip may run on into more members.
    const bool gzip = window_bits > MAX_WBITS;
    std::string out;
    std::array<char, decode_chunk> chunk{};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    int status = Z_OK;
    std::optional<std::string> failure;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = chunk.size() - z.avail_out;
        // The cap is checked before appending, so a piece that would cross it fails the whole body
        // rather than being cut. If the output is 10 bytes short of max_reply_body and the next
        // round yields 64 KiB, the result is the too-large text.
        if (out.size() + produced > max_reply_body) {
            failure = too_large_text();
            break;
        }
        out.append(chunk.data(), produced);
        if (status == Z_STREAM_END) {
            // A gzip member starts with 0x1f 0x8b. When the remaining input does, inflateReset
            // starts the next member and the output is kept, so two concatenated members give both
            // texts joined. Trailing bytes without that start end the loop with success.
            const bool another_member = gzip && z.avail_in >= 2 && z.next_in[0] == 0x1f && z.next_in[1] == 0x8b;
            if (!another_member || inflateReset(&z) != Z_OK) break;
            continue;
        }
        // All input is consumed without a stream end, so the body stopped mid-stream.
        if (status == Z_BUF_ERROR && z.avail_in == 0) {
            failure = truncated_text;
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            failure = std::string("compressed reply body does not inflate: ") + (z.msg != nullptr ? z.msg : "bad data");
            break;
        }
    }
    inflateEnd(&z);
    if (failure) return std::unexpected(std::move(*failure));
    return out;
}

std::string does_not_decode(const char* why) {
    return std::string("compressed reply body does not decode: ") + (why != nullptr ? why : "bad data");
}

// The decoder from `library`, opened on first use and kept for the run.
template <typename Api>
const std::expected<Api, std::string>& decoder(const char* library) {
    // Each decoder type has its own mutex and map. The lock also covers open_library and bind, so
    // threads that need a decoder at the same time load it once.
    static std::mutex mutex;
    // Keyed by library name, so a test naming another library gets its own entry. Failures are
    // cached too, so a missing library is not retried during the run. Map nodes never move, so the
    // returned reference stays valid.
    static std::map<std::string, std::expected<Api, std::string>, std::less<>> loaded;
    std::lock_guard lock(mutex);
    if (const auto found = loaded.find(library); found != loaded.end()) return found->second;
    const auto unavailable = [](const std::string& why) {
        return std::unexpected(std::string(Api::name) + " decoder unavailable: " + why);
    };
    std::expected<Api, std::string> api = Api{};
    if (const auto handle = open_library(library); !handle) {
        api = unavailable(handle.error());
    } else if (auto bound = api->bind(*handle); !bound) {
        const std::string& why = bound.error();
        api = unavailable(!why.empty() ? why : std::string(library) + " lacks the functions this program needs");
    }
    return loaded.emplace(library, std::move(api)).first->second;
}

std::expected<std::string, std::string> undo(const Brotli& api, std::string_view input) {
    BrotliDecoderState* state = api.create(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::unexpected(cannot_start_text);
    std::string out;
    std::array<std::uint8_t, decode_chunk> chunk{};
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(input.data());
    std::size_t available_in = input.size();
    std::optional<std::string> failure;
    for (;;) {
        std::uint8_t* next_out = chunk.data();
        std::size_t available_out = chunk.size();
        const auto result = api.decompress_stream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        const std::size_t produced = chunk.size() - available_out;
        if (out.size() + produced > max_reply_body) {
            failure = too_large_text();
            break;
        }
        out.append(reinterpret_cast<const char*>(chunk.data()), produced);
        if (result == Brotli::Success) break;
        // NeedsMoreInput comes only once all the input given has been used, so the stream was cut
        // short.
        if (result == Brotli::NeedsMoreInput) {
            failure = truncated_text;
            break;
        }
        // NeedsMoreOutput loops with a fresh chunk. Any other result is reported with Brotli's
        // text for its error code.
        if (result != Brotli::NeedsMoreOutput) {
            failure = does_not_decode(api.error_string(api.error_code(state)));
            break;
        }
    }
    api.destroy(state);
    if (failure) return std::unexpected(std::move(*failure));
    return out;
}

// One or more zstd frames, one after another.
std::expected<std::string, std::string> undo(const Zstd& api, std::string_view input) {
    void* context = api.create();
    if (context == nullptr) return std::unexpected(cannot_start_text);
    // The window that HTTP senders keep to (8 MiB): a frame asking for more
    // memory than that is refused instead of allocated.
    api.set_parameter(context, Zstd::window_log_max, 23);
    std::string out;
    std::array<char, decode_chunk> chunk{};
    Zstd::InBuffer in{input.data(), input.size(), 0};
    std::optional<std::string> failure;
    for (;;) {
        Zstd::OutBuffer piece{chunk.data(), chunk.size(), 0};
        // ZSTD_decompressStream returns an error code, 0 once a frame is fully decoded and
        // flushed, or otherwise a hint of how much more input it wants.
        const std::size_t hint = api.decompress_stream(context, &piece, &in);
        if (api.is_error(hint)) {
            failure = does_not_decode(api.error_name(hint));
            break;
        }
        if (out.size() + piece.pos > max_reply_body) {
            failure = too_large_text();
            break;
        }
        out.append(chunk.data(), piece.pos);
        // 0: a frame ended with all its output given out.
        if (hint == 0 && in.pos == in.size) break;
        // The decoder still wants input, none is left, and it did not fill the piece, so it holds
        // nothing back; a frame cut in half ends here. A full piece loops again in case more
        // output is waiting. A frame end with input left also loops, into the next frame.
        if (hint != 0 && in.pos == in.size && piece.pos < piece.size) {
            failure = truncated_text;
            break;
        }
    }
    api.destroy(context);
    if (failure) return std::unexpected(std::move(*failure));
    return out;
}

template <typename Api>
std::expected<std::string, std::string> decode_with(const char* library, std::string_view body) {
    // A decoder that could not be loaded fails with its cached text, such as "zstd decoder
    // unavailable: ...", which becomes the body's error.
    const auto& api = decoder<Api>(library);
    if (!api) return std::unexpected(api.error());
    return undo(*api, body);
}

}  // namespace

namespace http_detail {

std::expected<std::string, std::string> decode_body(std::string body, const HeaderList& headers,
                                                    const DecoderLibraries& libraries) {
    // Every Content-Encoding field counts, each read as a comma list. Items are trimmed and
    // lowercased, and empty items and identity are dropped, so "gzip, br" gives gzip then br.
    std::vector<std::string> codings;
    for (const auto& [name, value] : headers) {
        if (!iequals(name, "content-encoding")) continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const auto coding = ascii_lowercase(trim(rest.substr(0, comma)));
            if (!coding.empty() && coding != "identity") codings.push_back(coding);
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
    }
    // Nothing was encoded: an empty body is empty, whatever its label.
    if (body.empty()) return body;
    // Codings are undone from the last one back: for "gzip, br" the brotli layer comes off first.
    // For "gzip, foo" the loop stops at foo straight away, so the body comes back as received.
    for (auto coding = codings.rbegin(); coding != codings.rend(); ++coding) {
        std::expected<std::string, std::string> decoded;
        if (*coding == "gzip" || *coding == "x-gzip") {
            decoded = inflate_body(body, 16 + MAX_WBITS);
        } else if (*coding == "deflate") {
            // Meant as zlib-wrapped; some servers send the raw stream.
            decoded = inflate_body(body, MAX_WBITS);
            // The raw retry starts again from the same body, which has not been replaced yet. A
            // size-cap failure is kept as the result without a retry.
            if (!decoded && decoded.error() != too_large_text()) decoded = inflate_body(body, -MAX_WBITS);
        } else if (*coding == "br") {
            decoded = decode_with<Brotli>(libraries.brotli, body);
        } else if (*coding == "zstd") {
            decoded = decode_with<Zstd>(libraries.zstd, body);
        } else {
            // A coding this client cannot undo: the body is kept as it stands.
            break;
        }
        // A layer that fails ends decoding with its text, and the partly decoded body is not
        // returned.
        if (!decoded) return decoded;
        body = std::move(*decoded);
    }
    return body;
}

}  // namespace http_detail

std::expected<std::string, std::string> HttpReply::text() const {
    if (body_error) return std::unexpected(*body_error);
    return utf8_lossy(body);
}

// A transport failure carries its full text. Otherwise the text is built from the reply, such as
// "{url}: status code 404 (redirected from {first url})".
std::string HttpError::display() const {
    if (kind == Kind::Transport) return transport_text;
    std::string text = reply.url + ": status code " + std::to_string(reply.status);
    if (reply.first_url) text += " (redirected from " + *reply.first_url + ")";
    return text;
}

// Letters, digits and - . _ ~ stay as they are. Every other byte, including each byte of a
// multi-byte UTF-8 character, becomes %XX in uppercase hex: a space gives %20, and bytes C3 A9
// give %C3%A9.
std::string encode_query_component(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

}  // namespace tolvane::platform
