#pragma once
// A scripted gateway on 127.0.0.1 for client tests: accepts one connection
// and runs a script on its own thread. Frames are built here by hand (fields
// joined with NUL), independently of the client's encoder.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tws::testing {

using Fields = std::vector<std::string>;

// The payload of a frame: every field followed by NUL.
inline std::string payload(const Fields& fields) {
    std::string bytes;
    for (const auto& field : fields) {
        bytes += field;
        bytes.push_back('\0');
    }
    return bytes;
}

inline std::string with_length(std::uint32_t length, const std::string& body) {
    std::string bytes;
    bytes.push_back(static_cast<char>(length >> 24));
    bytes.push_back(static_cast<char>((length >> 16) & 0xFF));
    bytes.push_back(static_cast<char>((length >> 8) & 0xFF));
    bytes.push_back(static_cast<char>(length & 0xFF));
    return bytes + body;
}

inline std::string frame(const Fields& fields) {
    const std::string body = payload(fields);
    return with_length(static_cast<std::uint32_t>(body.size()), body);
}

class PeerConnection {
public:
    explicit PeerConnection(int fd) : fd_(fd) {}
    ~PeerConnection() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Reads exactly `n` bytes; nothing on end of stream or after `timeout`.
    std::optional<std::string> read_exact(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::string bytes(n, '\0');
        std::size_t got = 0;
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (got < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd watch{fd_, POLLIN, 0};
            if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
            const ssize_t r = ::recv(fd_, bytes.data() + got, n - got, 0);
            if (r <= 0) return std::nullopt;
            got += static_cast<std::size_t>(r);
        }
        return bytes;
    }

    // The client's opening: "API\0" and the framed version range, which it returns.
    std::optional<std::string> read_opening() {
        const auto magic = read_exact(4);
        if (!magic || *magic != std::string("API\0", 4)) return std::nullopt;
        const auto length = read_exact(4);
        if (!length) return std::nullopt;
        return read_exact(be32(*length));
    }

    std::optional<Fields> read_frame(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto length = read_exact(4, timeout);
        if (!length) return std::nullopt;
        const auto body = read_exact(be32(*length), timeout);
        if (!body) return std::nullopt;
        Fields fields;
        std::size_t start = 0;
        while (start < body->size()) {
            const auto nul = body->find('\0', start);
            if (nul == std::string::npos) {
                fields.push_back(body->substr(start));
                break;
            }
            fields.push_back(body->substr(start, nul - start));
            start = nul + 1;
        }
        return fields;
    }

    void send_raw(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t r = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (r <= 0) return;
            sent += static_cast<std::size_t>(r);
        }
    }
    void send(const Fields& fields) { send_raw(frame(fields)); }

    // The usual start: version answer, START_API read (returned), next id and accounts.
    std::optional<Fields> start(int version, const std::string& accounts = "DU111,DU222", int next_id = 1) {
        if (!read_opening()) return std::nullopt;
        send({std::to_string(version), "20250101 12:00:00 EST"});
        auto start_api = read_frame();
        if (!start_api) return std::nullopt;
        send({"15", "1", accounts});
        send({"9", "1", std::to_string(next_id)});
        return start_api;
    }

    // Ends the connection with a TCP reset instead of an orderly close.
    void reset() {
        linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd_);
        fd_ = -1;
    }
    void close() {
        ::close(fd_);
        fd_ = -1;
    }
    // Waits until the client closes its side (or `timeout`); true when it did.
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        char byte;
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            pollfd watch{fd_, POLLIN, 0};
            if (::poll(&watch, 1, 50) <= 0) continue;
            const ssize_t r = ::recv(fd_, &byte, 1, 0);
            if (r <= 0) return true;
        }
        return false;
    }

private:
    static std::uint32_t be32(const std::string& b) {
        const auto u = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])); };
        return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
    }
    int fd_;
};

class GatewayPeer {
public:
    using Script = std::function<void(PeerConnection&)>;

    explicit GatewayPeer(Script script) : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~GatewayPeer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    // True once the script has returned.
    bool finished() const { return finished_; }

private:
    void run() {
        while (!stop_) {
            pollfd watch{listener_, POLLIN, 0};
            if (::poll(&watch, 1, 50) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            PeerConnection connection(fd);
            script_(connection);
            finished_ = true;
            return;
        }
    }

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// A port with nothing listening on it (bound, then closed).
inline int unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace tws::testing
