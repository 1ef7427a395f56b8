#pragma once
// The TCP link to the gateway: connecting to "host:port" under a deadline,
// whole writes, reads before a deadline, and the reader of length-prefixed
// frames over them. Each system implements the socket in a file of its own.

#include "tws/client.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tws::detail {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// "{what} (os error {code})"; a reset reads "connection reset by peer", in the
// words the caller's hints look for.
std::string os_error_text(int code);

struct ReadError {
    std::string message;
    bool timed_out = false;
};

// One connected socket. One thread reads and one at a time writes; any thread
// may shut it down, and a read or write blocked on it then returns.
class Socket {
public:
    // `send_timeout` bounds one write to a gateway that stopped reading.
    static Result<std::unique_ptr<Socket>> connect(std::string_view address, Deadline deadline,
                                                   std::chrono::milliseconds send_timeout);

    virtual ~Socket() = default;

    virtual Result<void> send_all(std::string_view bytes) = 0;
    // Some bytes into `into` (never empty), the first to arrive before
    // `deadline`; 0 once the peer closed its side.
    virtual std::expected<std::size_t, ReadError> read_some(std::span<char> into, Deadline deadline) = 0;
    // Both directions; a reader blocked on the socket returns.
    virtual void shutdown() = 0;
};

// Splits the byte stream into frame payloads. A length outside 1..0xFFFFFF
// is an error before anything of that size is allocated.
class FrameSource {
public:
    // `socket` must outlive the source.
    explicit FrameSource(Socket& socket) : socket_(&socket) {}

    // The next payload, valid until the next call.
    std::expected<std::string_view, ReadError> next(Deadline deadline);

private:
    std::optional<ReadError> fill(std::size_t wanted, Deadline deadline);

    Socket* socket_;
    std::vector<char> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

}  // namespace tws::detail
