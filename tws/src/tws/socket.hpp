#pragma once
// The TCP side: connecting to "host:port" under a deadline, whole writes, and
// reading length-prefixed frames.

#include "tws/client.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tws::detail {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// "{what} (os error {code})"; a reset reads "connection reset by peer", in the
// words the caller's hints look for.
std::string os_error_text(int code);

class Socket {
public:
    // `send_timeout` bounds one write to a gateway that stopped reading.
    static Result<Socket> connect(std::string_view address, Deadline deadline,
                                  std::chrono::milliseconds send_timeout);

    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&&) = delete;
    ~Socket();

    int fd() const { return fd_; }
    Result<void> send_all(std::string_view bytes);
    // Both directions; a reader blocked on the socket returns.
    void shutdown();

private:
    explicit Socket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

struct ReadError {
    std::string message;
    bool timed_out = false;
};

// Splits the byte stream into frame payloads. A length outside 1..0xFFFFFF
// is an error before anything of that size is allocated.
class FrameSource {
public:
    explicit FrameSource(int fd) : fd_(fd) {}

    // The next payload, valid until the next call.
    std::expected<std::string_view, ReadError> next(Deadline deadline);

private:
    std::optional<ReadError> fill(std::size_t wanted, Deadline deadline);

    int fd_;
    std::vector<char> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

}  // namespace tws::detail
