// The gateway socket on Winsock: getaddrinfo, a non-blocking connect awaited
// with select(), then blocking writes and reads; a read with a deadline waits
// in select() first.
#include "tws/socket.hpp"

#include "tws/socket_system.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <mutex>

namespace tws::detail {
namespace {

// Winsock is started once for the run and never stopped: sockets may live until the end.
bool winsock_started() {
    // call_once starts Winsock once even when several threads connect first together; the result,
    // failure included, is kept and never retried.
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data{};
        started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

std::string utf8(const wchar_t* text, int length) {
    // The first call only measures; with an explicit length no terminating zero is counted, so out
    // holds exactly the converted text.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

// The system's text for a Winsock code, without the line break it ends with.
std::string system_message(int code) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its address
    // through the pointer passed in, which is why &buffer is cast; LocalFree releases it.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = length != 0 && buffer != nullptr ? utf8(buffer, static_cast<int>(length)) : std::string();
    if (buffer != nullptr) ::LocalFree(buffer);
    // System texts end in a line break, sometimes after a space; these are trimmed so the text
    // fits inside "{what} (os error {code})".
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    // Codes without a system text still name their number.
    if (message.empty()) message = "Unknown error " + std::to_string(code);
    return message;
}

// Waits until `socket` is readable (or, for a connect, writable or failed);
// 1 ready, 0 timed out, -1 failed.
int wait_for(SOCKET socket, bool for_connect, Deadline deadline) {
    // A failed non-blocking connect is reported in the exception set, not the write set, so both
    // are watched.
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socket, &ready);
    FD_SET(socket, &failed);
    // -1 means no deadline and becomes a null timeout, which waits without limit. Example: 1500 ms
    // gives 1 s and 500000 µs.
    const int wait = wait_milliseconds(deadline);
    timeval limit{};
    limit.tv_sec = wait / 1000;
    limit.tv_usec = (wait % 1000) * 1000;
    timeval* timeout = wait < 0 ? nullptr : &limit;
    // The first argument of select is ignored by Winsock.
    const int result = for_connect ? ::select(0, nullptr, &ready, &failed, timeout)
                                   : ::select(0, &ready, nullptr, &failed, timeout);
    if (result == SOCKET_ERROR) return -1;
    // Readiness of either set counts as ready; for a connect the caller reads SO_ERROR to learn
    // which it was.
    return result > 0 ? 1 : 0;
}

class WinsockSocket final : public Socket {
public:
    explicit WinsockSocket(SOCKET socket) : socket_(socket) {}
    WinsockSocket(const WinsockSocket&) = delete;
    WinsockSocket& operator=(const WinsockSocket&) = delete;
    ~WinsockSocket() override { ::closesocket(socket_); }

    Result<void> send_all(std::string_view bytes) override {
        while (!bytes.empty()) {
            // send takes an int length, so each call gets at most 1 MiB and the cast cannot
            // overflow; the loop sends the rest.
            const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 20));
            const int sent = ::send(socket_, bytes.data(), chunk, 0);
            if (sent == SOCKET_ERROR) {
                const int code = ::WSAGetLastError();
                // WSAETIMEDOUT is what a blocking send returns once the SO_SNDTIMEO limit from
                // connect_host runs out.
                if (code == WSAETIMEDOUT || code == WSAEWOULDBLOCK)
                    return std::unexpected(Error{"the gateway stopped reading requests"});
                return std::unexpected(Error{os_error_text(code)});
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return {};
    }

    std::expected<std::size_t, ReadError> read_some(std::span<char> into, Deadline deadline) override {
        // Without a deadline recv blocks until data, the peer closing, or shutdown().
        if (deadline) {
            const int ready = wait_for(socket_, false, deadline);
            if (ready < 0) return std::unexpected(ReadError{os_error_text(::WSAGetLastError())});
            if (ready == 0) return std::unexpected(ReadError{"timed out", true});
        }
        // Capped at 1 MiB for the same int length as send.
        const int chunk = static_cast<int>(std::min<std::size_t>(into.size(), 1u << 20));
        // A graceful close by the peer gives 0, which FrameSource treats as the end of the
        // connection.
        const int got = ::recv(socket_, into.data(), chunk, 0);
        if (got == SOCKET_ERROR) return std::unexpected(ReadError{os_error_text(::WSAGetLastError())});
        return static_cast<std::size_t>(got);
    }

    void shutdown() override { ::shutdown(socket_, SD_BOTH); }

private:
    const SOCKET socket_;
};

Result<SOCKET> connect_one(const addrinfo& entry, Deadline deadline) {
    // WSA_FLAG_NO_HANDLE_INHERIT keeps child processes from inheriting the socket.
    const SOCKET socket = ::WSASocketW(entry.ai_family, entry.ai_socktype, entry.ai_protocol, nullptr, 0,
                                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return std::unexpected(Error{os_error_text(::WSAGetLastError())});
    // Closes the socket on every error path and marks a refusal, which connect_host ranks above
    // the errors of other addresses.
    const auto fail = [socket](int code) {
        ::closesocket(socket);
        return std::unexpected(Error{.message = os_error_text(code), .refused = code == WSAECONNREFUSED});
    };
    // Non-blocking so connect returns WSAEWOULDBLOCK at once and the wait can be bounded by the
    // deadline.
    u_long non_blocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) return fail(::WSAGetLastError());
    if (::connect(socket, entry.ai_addr, static_cast<int>(entry.ai_addrlen)) != 0) {
        if (const int code = ::WSAGetLastError(); code != WSAEWOULDBLOCK) return fail(code);
        // Watches the write and exception sets: writable means connected, exception means the
        // connect failed.
        const int ready = wait_for(socket, true, deadline);
        if (ready < 0) return fail(::WSAGetLastError());
        if (ready == 0) {
            ::closesocket(socket);
            // connect_host matches this exact text to report "connecting to the gateway timed
            // out".
            return std::unexpected(Error{"timed out"});
        }
        // SO_ERROR holds the outcome of the finished connect, e.g. WSAECONNREFUSED.
        int code = 0;
        int length = sizeof code;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) != 0)
            return fail(::WSAGetLastError());
        if (code != 0) return fail(code);
    }
    u_long blocking = 0;
    // Back to blocking so later send and recv wait; a send is then bounded by SO_SNDTIMEO.
    if (::ioctlsocket(socket, FIONBIO, &blocking) != 0) return fail(::WSAGetLastError());
    return socket;
}

}  // namespace

std::string os_error_text(int code) {
    // A fixed wording for resets, whatever the system text says.
    if (code == WSAECONNRESET) return "connection reset by peer (os error " + std::to_string(code) + ")";
    return system_message(code) + " (os error " + std::to_string(code) + ")";
}

// An address of a family this host lacks fails at once in the connect loop.
int address_lookup_flags() { return AI_NUMERICSERV; }

Result<std::unique_ptr<Socket>> connect_host(const std::string& host, const std::string& port, Deadline deadline,
                                             std::chrono::milliseconds send_timeout) {
    // Winsock must be started before getaddrinfo or any socket call.
    if (!winsock_started()) return std::unexpected(Error{"cannot start Winsock"});
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = address_lookup_flags();
    addrinfo* found = nullptr;
    // getaddrinfo on Windows returns Winsock error codes, which system_message turns into text.
    if (const int code = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); code != 0)
        return std::unexpected(Error{"cannot resolve the gateway host: " + system_message(code)});
    Error last{"no address for the gateway host"};
    SOCKET socket = INVALID_SOCKET;
    // Stops at the first address that connects. Once an error with refused set is kept, later
    // errors no longer replace it: a refusal then a timeout returns the refusal.
    for (const addrinfo* entry = found; entry && socket == INVALID_SOCKET; entry = entry->ai_next) {
        auto connected = connect_one(*entry, deadline);
        if (connected)
            socket = *connected;
        else if (!last.refused)
            last = connected.error();
    }
    ::freeaddrinfo(found);
    if (socket == INVALID_SOCKET) {
        if (last.message == "timed out") return std::unexpected(Error{"connecting to the gateway timed out"});
        return std::unexpected(last);
    }
    const BOOL one = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    if (send_timeout.count() > 0) {
        // Winsock takes this limit as a DWORD of milliseconds, not the timeval of POSIX; a zero or
        // negative limit leaves sends unbounded.
        const DWORD limit = static_cast<DWORD>(send_timeout.count());
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    }
    return std::make_unique<WinsockSocket>(socket);
}

}  // namespace tws::detail
