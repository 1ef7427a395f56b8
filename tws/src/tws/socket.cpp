#include "tws/socket.hpp"

#include "tws/frame.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tws::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 64 * 1024;

// Milliseconds left for poll(): -1 without a deadline, 0 once it passed.
int poll_timeout(Deadline deadline) {
    if (!deadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

struct HostPort {
    std::string host;
    std::string port;
};

std::optional<HostPort> split_address(std::string_view address) {
    std::string_view host;
    std::string_view port;
    if (address.starts_with('[')) {
        const auto close = address.find(']');
        if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':')
            return std::nullopt;
        host = address.substr(1, close - 1);
        port = address.substr(close + 2);
    } else {
        const auto colon = address.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) return std::nullopt;
    }
    if (host.empty() || port.empty() || port.size() > 5) return std::nullopt;
    for (const char c : port)
        if (c < '0' || c > '9') return std::nullopt;
    const int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) return std::nullopt;
    return HostPort{std::string(host), std::string(port)};
}

// One address: a non-blocking connect awaited with poll(), then blocking again.
Result<int> connect_one(const addrinfo& entry, Deadline deadline) {
    const int fd = ::socket(entry.ai_family, entry.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, entry.ai_protocol);
    if (fd < 0) return std::unexpected(Error{os_error_text(errno)});
    const auto fail = [fd](int code) {
        ::close(fd);
        return std::unexpected(Error{os_error_text(code)});
    };
    if (::connect(fd, entry.ai_addr, entry.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return fail(errno);
        while (true) {
            pollfd watch{fd, POLLOUT, 0};
            const int ready = ::poll(&watch, 1, poll_timeout(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return fail(errno);
            if (ready == 0) {
                ::close(fd);
                return std::unexpected(Error{"timed out"});
            }
            break;
        }
        int code = 0;
        socklen_t length = sizeof code;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) != 0) return fail(errno);
        if (code != 0) return fail(code);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno);
    return fd;
}

}  // namespace

std::string os_error_text(int code) {
    if (code == ECONNRESET) return "connection reset by peer (os error " + std::to_string(code) + ")";
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

Result<Socket> Socket::connect(std::string_view address, Deadline deadline, std::chrono::milliseconds send_timeout) {
    const auto parts = split_address(address);
    if (!parts) return std::unexpected(Error{"invalid gateway address: expected host:port with a port from 1 to 65535"});

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int code = ::getaddrinfo(parts->host.c_str(), parts->port.c_str(), &hints, &found); code != 0) {
        const std::string reason = code == EAI_SYSTEM ? os_error_text(errno) : ::gai_strerror(code);
        return std::unexpected(Error{"cannot resolve the gateway host: " + reason});
    }
    Error last{"no address for the gateway host"};
    int fd = -1;
    for (const addrinfo* entry = found; entry && fd < 0; entry = entry->ai_next) {
        auto connected = connect_one(*entry, deadline);
        if (connected)
            fd = *connected;
        else
            last = connected.error();
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        if (last.message == "timed out") return std::unexpected(Error{"connecting to the gateway timed out"});
        return std::unexpected(last);
    }

    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (send_timeout.count() > 0) {
        timeval limit{};
        limit.tv_sec = static_cast<time_t>(send_timeout.count() / 1000);
        limit.tv_usec = static_cast<suseconds_t>((send_timeout.count() % 1000) * 1000);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    return Socket(fd);
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

Result<void> Socket::send_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return std::unexpected(Error{"the gateway stopped reading requests"});
            return std::unexpected(Error{os_error_text(errno)});
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

void Socket::shutdown() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

std::optional<ReadError> FrameSource::fill(std::size_t wanted, Deadline deadline) {
    if (end_ - start_ >= wanted) return std::nullopt;
    // Keep the bytes of the frame under way at the front.
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    const std::size_t capacity = std::max(wanted, kReadChunk);
    if (buffer_.size() < capacity) buffer_.resize(capacity);
    while (end_ < wanted) {
        if (deadline) {
            pollfd watch{fd_, POLLIN, 0};
            const int ready = ::poll(&watch, 1, poll_timeout(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return ReadError{os_error_text(errno)};
            if (ready == 0) return ReadError{"timed out", true};
        }
        const ssize_t got = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return ReadError{os_error_text(errno)};
        }
        if (got == 0) return ReadError{"failed to fill whole buffer: the gateway closed the connection"};
        end_ += static_cast<std::size_t>(got);
    }
    return std::nullopt;
}

std::expected<std::string_view, ReadError> FrameSource::next(Deadline deadline) {
    if (auto failed = fill(4, deadline)) return std::unexpected(std::move(*failed));
    const std::uint32_t length = read_be32(buffer_.data() + start_);
    if (length == 0 || length > kMaxFrameLength)
        return std::unexpected(ReadError{"the gateway sent a frame length of " + std::to_string(length) +
                                         " bytes, outside 1.." + std::to_string(kMaxFrameLength)});
    if (auto failed = fill(4 + std::size_t{length}, deadline)) return std::unexpected(std::move(*failed));
    const std::string_view payload(buffer_.data() + start_ + 4, length);
    start_ += 4 + length;
    return payload;
}

}  // namespace tws::detail
