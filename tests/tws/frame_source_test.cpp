/*
 * Tests that FrameSource rebuilds length-prefixed frames from a socket that hands over bytes in
 * arbitrary chunks, and how it reports closes, read errors and out-of-range lengths.
 * ScriptedSocket plays the connection: it releases its scripted bytes a fixed number at a time,
 * then an optional error, then zero-byte reads. Each test builds a stream with framed, wraps the
 * socket in a FrameSource and calls next until it fails.
 */
#include "tws/socket.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using tws::detail::Deadline;
using tws::detail::FrameSource;
using tws::detail::ReadError;

// Puts the payload length in front as four big-endian bytes; for "abcdef" the prefix is 0, 0, 0,
// 6.
std::string framed(const std::string& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
    return out + payload;
}

// Hands out the scripted bytes `piece` at a time, then the scripted error,
// then end of stream.
class ScriptedSocket final : public tws::detail::Socket {
public:
    ScriptedSocket(std::string bytes, std::size_t piece, std::optional<ReadError> failure = std::nullopt)
        : bytes_(std::move(bytes)), piece_(piece), failure_(std::move(failure)) {}

    tws::Result<void> send_all(std::string_view) override { return {}; }
    std::expected<std::size_t, ReadError> read_some(std::span<char> into, Deadline) override {
        ++reads;
        EXPECT_FALSE(into.empty());
        // The error comes only once the bytes are used up. Exchange clears it, so later reads
        // return 0 bytes.
        if (bytes_.empty() && failure_) return std::unexpected(*std::exchange(failure_, std::nullopt));
        // n is the smallest of the buffer, the piece and what remains. With no bytes and no
        // failure left, n is 0, which is the end-of-stream read.
        const std::size_t n = std::min({into.size(), piece_, bytes_.size()});
        std::copy_n(bytes_.data(), n, into.data());
        bytes_.erase(0, n);
        return n;
    }
    void shutdown() override {}

    // Counts read_some calls, so the last test can check how many reads a refused prefix cost.
    int reads = 0;

private:
    std::string bytes_;
    std::size_t piece_;
    std::optional<ReadError> failure_;
};

TEST(TwsFrameSource, FramesComeWholeHoweverTheBytesArrive) {
    // The last frame is larger than one read chunk, so the buffer must grow.
    const std::vector<std::string> payloads{"a", std::string(300, 'b') + '\0', std::string(70'000, 'c'), "d\0e"};
    std::string stream;
    for (const auto& p : payloads) stream += framed(p);
    // Pieces of 1, 3 and 5 bytes split the four-byte prefixes, 4 lines up with them, and
    // stream.size() delivers everything in one read.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{5}, stream.size()}) {
        SCOPED_TRACE(piece);
        ScriptedSocket socket(stream, piece);
        FrameSource source(socket);
        for (const auto& p : payloads) {
            auto payload = source.next(std::nullopt);
            ASSERT_TRUE(payload) << payload.error().message;
            EXPECT_EQ(*payload, p);
        }
        auto end = source.next(std::nullopt);
        ASSERT_FALSE(end);
        // Once every payload is out, the socket returns 0 bytes, and next reports that as a close,
        // not a timeout.
        EXPECT_EQ(end.error().message, "failed to fill whole buffer: the gateway closed the connection");
        EXPECT_FALSE(end.error().timed_out);
    }
}

TEST(TwsFrameSource, FailuresAndLengthsOutOfBounds) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<ReadError> failure;
        std::string message;
        bool timed_out;
    };
    // The prefix 01 00 00 00 reads as 16777216, one past the bound. The payload cases keep 7
    // bytes: the prefix plus 3 of the 6 payload bytes.
    const Case cases[] = {
        {"zero length", std::string("\0\0\0\0", 4) + "xyz", std::nullopt,
         "the gateway sent a frame length of 0 bytes, outside 1..16777215", false},
        {"beyond the bound", std::string("\x01\0\0\0", 4) + "xyz", std::nullopt,
         "the gateway sent a frame length of 16777216 bytes, outside 1..16777215", false},
        {"closed inside the prefix", std::string("\0\0", 2), std::nullopt,
         "failed to fill whole buffer: the gateway closed the connection", false},
        {"closed inside the payload", framed("abcdef").substr(0, 7), std::nullopt,
         "failed to fill whole buffer: the gateway closed the connection", false},
        {"timed out inside the payload", framed("abcdef").substr(0, 7), ReadError{"timed out", true}, "timed out", true},
        {"reset", "", ReadError{"connection reset by peer (os error 104)"}, "connection reset by peer (os error 104)",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSocket socket(c.bytes, 64 * 1024, c.failure);
        FrameSource source(socket);
        auto payload = source.next(std::nullopt);
        ASSERT_FALSE(payload);
        EXPECT_EQ(payload.error().message, c.message);
        EXPECT_EQ(payload.error().timed_out, c.timed_out);
    }

    // A refused length is refused on the prefix alone, before its payload is waited for.
    ScriptedSocket socket(std::string("\x7f\xff\xff\xff", 4), 64 * 1024);
    FrameSource source(socket);
    EXPECT_FALSE(source.next(std::nullopt));
    EXPECT_EQ(socket.reads, 1);
}

}  // namespace
