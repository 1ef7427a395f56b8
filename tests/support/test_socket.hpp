#pragma once
// The few socket calls the tests' own servers make, over BSD sockets or
// Winsock. On Linux descriptors do not leak into children that a test starts
// and a write to a peer that has gone raises no SIGPIPE.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstddef>

namespace tolvane::testing {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline constexpr SocketHandle no_socket = INVALID_SOCKET;
// The system's codes for the failures tests expect, as its own calls report them.
inline constexpr int connection_refused_code = WSAECONNREFUSED;
inline constexpr int connection_reset_code = WSAECONNRESET;

namespace detail {
// Started once for the run and never stopped, as the program does.
inline bool winsock_started() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
}  // namespace detail

inline SocketHandle open_tcp_socket() {
    if (!detail::winsock_started()) return no_socket;
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}
// On Windows the option would let a second socket take a port in use: left off.
inline void reuse_address(SocketHandle) {}
inline void close_socket(SocketHandle socket) { ::closesocket(socket); }
// >0 readable (or ended), 0 after `milliseconds`, <0 failed.
inline int wait_readable(SocketHandle socket, int milliseconds) {
    WSAPOLLFD watch{socket, POLLRDNORM, 0};
    return ::WSAPoll(&watch, 1, milliseconds);
}
inline SocketHandle accept_socket(SocketHandle listener) {
    const SocketHandle accepted = ::accept(listener, nullptr, nullptr);
    if (accepted != no_socket)
        ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
    return accepted;
}
inline std::ptrdiff_t send_some(SocketHandle socket, const char* bytes, std::size_t size) {
    const int chunk = size > (1u << 20) ? (1 << 20) : static_cast<int>(size);
    return ::send(socket, bytes, chunk, 0);
}
inline std::ptrdiff_t receive_some(SocketHandle socket, char* into, std::size_t size) {
    const int chunk = size > (1u << 20) ? (1 << 20) : static_cast<int>(size);
    return ::recv(socket, into, chunk, 0);
}
inline void set_hard_close(SocketHandle socket) {
    linger hard{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
}
// Wine loses a reset that arrives while no recv() is waiting: the next recv()
// reads an orderly end, where Windows reports WSAECONNRESET.
inline bool wine_loses_early_resets() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#else
using SocketHandle = int;
inline constexpr SocketHandle no_socket = -1;
inline constexpr int connection_refused_code = ECONNREFUSED;
inline constexpr int connection_reset_code = ECONNRESET;

inline SocketHandle open_tcp_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline void reuse_address(SocketHandle socket) {
    int one = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}
inline void close_socket(SocketHandle socket) { ::close(socket); }
inline int wait_readable(SocketHandle socket, int milliseconds) {
    pollfd watch{socket, POLLIN, 0};
    return ::poll(&watch, 1, milliseconds);
}
inline SocketHandle accept_socket(SocketHandle listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
inline std::ptrdiff_t send_some(SocketHandle socket, const char* bytes, std::size_t size) {
    return ::send(socket, bytes, size, MSG_NOSIGNAL);
}
inline std::ptrdiff_t receive_some(SocketHandle socket, char* into, std::size_t size) {
    return ::recv(socket, into, size, 0);
}
inline void set_hard_close(SocketHandle socket) {
    linger hard{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}
inline bool wine_loses_early_resets() { return false; }
#endif

// Closes `socket` with a TCP reset instead of an orderly end.
inline void reset_socket(SocketHandle socket) {
    set_hard_close(socket);
    close_socket(socket);
}

}  // namespace tolvane::testing
