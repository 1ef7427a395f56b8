#pragma once
// A TCP listener on 127.0.0.1 at a port the system picks, and a port that nothing listens on.

#include "support/test_socket.hpp"

#include <chrono>

namespace tolvane::testing {

namespace detail {
// Binds `socket` to 127.0.0.1:0 and gives the port the system chose.
inline int bind_loopback(SocketHandle socket) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}
}  // namespace detail

// Owned by one thread; descriptors do not leak into children that a test starts.
class LoopbackListener {
public:
    LoopbackListener() {
        socket_ = open_tcp_socket();
        reuse_address(socket_);
        port_ = detail::bind_loopback(socket_);
        ::listen(socket_, 16);
    }
    ~LoopbackListener() { close_socket(socket_); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }

    // The next connection within `wait`: its socket, or no_socket when none came.
    SocketHandle accept_within(std::chrono::milliseconds wait) {
        if (wait_readable(socket_, static_cast<int>(wait.count())) <= 0) return no_socket;
        return accept_socket(socket_);
    }

private:
    SocketHandle socket_ = no_socket;
    int port_ = 0;
};

// A port with nothing listening on it (bound, then closed).
inline int unused_port() {
    const SocketHandle socket = open_tcp_socket();
    const int port = detail::bind_loopback(socket);
    close_socket(socket);
    return port;
}

}  // namespace tolvane::testing
