/*
 * Checks and splits the "host:port" gateway address, turns deadlines into the millisecond waits
 * the system socket files use, and cuts the byte stream into length-prefixed frames.
 * Socket::connect only validates the address and hands host and port to the system's connect_host.
 * FrameSource::next calls fill twice per frame, first for the 4-byte big-endian length and then
 * for length plus payload. fill keeps the frame in progress at the front of one growing buffer, so
 * a returned payload view points into that buffer and is overwritten by the memmove of a later
 * call.
 */
#include "tws/socket.hpp"

#include "tws/frame.hpp"
#include "tws/socket_system.hpp"

#include <algorithm>
#include <cstring>

namespace tws::detail {
namespace {

using Clock = std::chrono::steady_clock;

// The buffer is never smaller than this, and each read offers all free space from end_ on, so one
// read can bring in several small frames at once.
constexpr std::size_t kReadChunk = 64 * 1024;

struct HostPort {
    std::string host;
    std::string port;
};

std::optional<HostPort> split_address(std::string_view address) {
    std::string_view host;
    std::string_view port;
    if (address.starts_with('[')) {
        const auto close = address.find(']');
        // Rejects a missing ']' and anything but ':' right after it: "[::1]" and "[::1]x1" fail,
        // "[::1]:7497" gives host "::1" and port "7497".
        if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':')
            return std::nullopt;
        host = address.substr(1, close - 1);
        port = address.substr(close + 2);
    } else {
        const auto colon = address.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        // The split is at the last colon, so an unbracketed IPv6 address such as "::1:7497" would
        // leave colons in the host; it is refused instead of guessed.
        if (host.find(':') != std::string_view::npos) return std::nullopt;
    }
    // At most five digits keeps std::stoi below 100000, so it cannot overflow before the 1..65535
    // check.
    if (host.empty() || port.empty() || port.size() > 5) return std::nullopt;
    for (const char c : port)
        if (c < '0' || c > '9') return std::nullopt;
    const int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) return std::nullopt;
    return HostPort{std::string(host), std::string(port)};
}

}  // namespace

int wait_milliseconds(Deadline deadline) {
    if (!deadline) return -1;
    // Rounding up keeps a wait of 0.3 ms at 1 ms, so a poll does not report a timeout before the
    // deadline really passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // Clamped to fit an int timeout.
    return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

Result<std::unique_ptr<Socket>> Socket::connect(std::string_view address, Deadline deadline,
                                                std::chrono::milliseconds send_timeout) {
    const auto parts = split_address(address);
    if (!parts) return std::unexpected(Error{"invalid gateway address: expected host:port with a port from 1 to 65535"});
    return connect_host(parts->host, parts->port, deadline, send_timeout);
}

std::optional<ReadError> FrameSource::fill(std::size_t wanted, Deadline deadline) {
    // Nothing is read while enough bytes are already buffered, e.g. wanted 4 with start_ 10 and
    // end_ 30.
    if (end_ - start_ >= wanted) return std::nullopt;
    // Keep the bytes of the frame under way at the front.
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    // Example: a 200000-byte frame needs 200004 bytes, so the buffer grows past 64 KiB; smaller
    // frames leave it at 65536.
    const std::size_t capacity = std::max(wanted, kReadChunk);
    if (buffer_.size() < capacity) buffer_.resize(capacity);
    while (end_ < wanted) {
        auto got = socket_->read_some(std::span<char>(buffer_).subspan(end_), deadline);
        if (!got) return std::move(got.error());
        // read_some returns 0 only once the peer closed, so a frame cut short becomes an error
        // instead of a loop.
        if (*got == 0) return ReadError{"failed to fill whole buffer: the gateway closed the connection"};
        end_ += *got;
    }
    return std::nullopt;
}

std::expected<std::string_view, ReadError> FrameSource::next(Deadline deadline) {
    if (auto failed = fill(4, deadline)) return std::unexpected(std::move(*failed));
    const std::uint32_t length = read_be32(buffer_.data() + start_);
    // Checked before the second fill, which would otherwise resize the buffer to 4 + length for
    // any length the gateway sends.
    if (length == 0 || length > kMaxFrameLength)
        return std::unexpected(ReadError{"the gateway sent a frame length of " + std::to_string(length) +
                                         " bytes, outside 1.." + std::to_string(kMaxFrameLength)});
    if (auto failed = fill(4 + std::size_t{length}, deadline)) return std::unexpected(std::move(*failed));
    const std::string_view payload(buffer_.data() + start_ + 4, length);
    // Example: a 10-byte frame at start_ 0 moves start_ to 14; the payload view stays valid only
    // until the next fill moves those bytes.
    start_ += 4 + length;
    return payload;
}

}  // namespace tws::detail
