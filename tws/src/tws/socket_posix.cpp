// The gateway socket on BSD sockets: getaddrinfo, a non-blocking connect
// awaited with poll(), then blocking writes and reads; a read with a deadline
// waits in poll() first.
#include "tws/socket.hpp"

#include "tws/socket_system.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tws::detail {
namespace {

class PosixSocket final : public Socket {
public:
    // Owns the descriptor and closes it in the destructor; copying is deleted so no two objects
    // close the same descriptor.
    explicit PosixSocket(int fd) : fd_(fd) {}
    PosixSocket(const PosixSocket&) = delete;
    PosixSocket& operator=(const PosixSocket&) = delete;
    ~PosixSocket() override { ::close(fd_); }

    Result<void> send_all(std::string_view bytes) override {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a connection the peer closed into an EPIPE error
            // instead of a SIGPIPE; send may take only part of the bytes, hence the loop.
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR) continue;
                // The socket is blocking, so EAGAIN here means the SO_SNDTIMEO limit set in
                // connect_host ran out.
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return std::unexpected(Error{"the gateway stopped reading requests"});
                return std::unexpected(Error{os_error_text(errno)});
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return {};
    }

    std::expected<std::size_t, ReadError> read_some(std::span<char> into, Deadline deadline) override {
        while (true) {
            // Without a deadline recv blocks until data, the peer closing, or shutdown().
            if (deadline) {
                pollfd watch{fd_, POLLIN, 0};
                const int ready = ::poll(&watch, 1, wait_milliseconds(deadline));
                // After an interruption the loop restarts poll with the time left recomputed by
                // wait_milliseconds.
                if (ready < 0 && errno == EINTR) continue;
                if (ready < 0) return std::unexpected(ReadError{os_error_text(errno)});
                // timed_out lets the caller tell an expired deadline from a broken link.
                if (ready == 0) return std::unexpected(ReadError{"timed out", true});
            }
            const ssize_t got = ::recv(fd_, into.data(), into.size(), 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(ReadError{os_error_text(errno)});
            }
            return static_cast<std::size_t>(got);
        }
    }

    void shutdown() override { ::shutdown(fd_, SHUT_RDWR); }

private:
    const int fd_;
};

// One address: a non-blocking connect awaited with poll(), then blocking again.
Result<int> connect_one(const addrinfo& entry, Deadline deadline) {
    // SOCK_NONBLOCK makes connect return EINPROGRESS at once, so the wait can be bounded by the
    // deadline with poll().
    const int fd = ::socket(entry.ai_family, entry.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, entry.ai_protocol);
    if (fd < 0) return std::unexpected(Error{os_error_text(errno)});
    // Closes the descriptor on every error path and marks a refusal, which connect_host ranks
    // above the errors of other addresses.
    const auto fail = [fd](int code) {
        ::close(fd);
        return std::unexpected(Error{.message = os_error_text(code), .refused = code == ECONNREFUSED});
    };
    if (::connect(fd, entry.ai_addr, entry.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return fail(errno);
        while (true) {
            pollfd watch{fd, POLLOUT, 0};
            // POLLOUT is reported once the connect finished, whether it succeeded or failed.
            const int ready = ::poll(&watch, 1, wait_milliseconds(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return fail(errno);
            if (ready == 0) {
                ::close(fd);
                // connect_host matches this exact text to report "connecting to the gateway timed
                // out".
                return std::unexpected(Error{"timed out"});
            }
            break;
        }
        int code = 0;
        socklen_t length = sizeof code;
        // SO_ERROR holds the outcome of the finished connect, e.g. ECONNREFUSED.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) != 0) return fail(errno);
        if (code != 0) return fail(code);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Back to blocking so later send and recv wait; a send is then bounded by SO_SNDTIMEO, a read
    // by poll.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno);
    return fd;
}

}  // namespace

std::string os_error_text(int code) {
    // A fixed wording for resets, whatever strerror says on this system.
    if (code == ECONNRESET) return "connection reset by peer (os error " + std::to_string(code) + ")";
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// An address of a family this host lacks fails at once in the connect loop.
int address_lookup_flags() { return AI_NUMERICSERV; }

Result<std::unique_ptr<Socket>> connect_host(const std::string& host, const std::string& port, Deadline deadline,
                                             std::chrono::milliseconds send_timeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = address_lookup_flags();
    addrinfo* found = nullptr;
    if (const int code = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); code != 0) {
        const std::string reason = code == EAI_SYSTEM ? os_error_text(errno) : ::gai_strerror(code);
        return std::unexpected(Error{"cannot resolve the gateway host: " + reason});
    }
    Error last{"no address for the gateway host"};
    int fd = -1;
    // Stops at the first address that connects. Once an error with refused set is kept, later
    // errors no longer replace it: a refusal then a timeout returns the refusal.
    for (const addrinfo* entry = found; entry && fd < 0; entry = entry->ai_next) {
        auto connected = connect_one(*entry, deadline);
        if (connected)
            fd = *connected;
        else if (!last.refused)
            last = connected.error();
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        if (last.message == "timed out") return std::unexpected(Error{"connecting to the gateway timed out"});
        return std::unexpected(last);
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A zero or negative limit leaves sends unbounded. Example: 2500 ms gives 2 s and 500000 µs.
    if (send_timeout.count() > 0) {
        timeval limit{};
        limit.tv_sec = static_cast<time_t>(send_timeout.count() / 1000);
        limit.tv_usec = static_cast<suseconds_t>((send_timeout.count() % 1000) * 1000);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    return std::make_unique<PosixSocket>(fd);
}

}  // namespace tws::detail
