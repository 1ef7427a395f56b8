/*
 * Plays the gateway side of a client test over loopback. GatewayPeer's constructor starts a thread
 * that polls its listener every 50 ms until one connection arrives, wraps it in a PeerConnection,
 * runs the script on it and then sets finished. PeerConnection owns the accepted socket and closes
 * it when destroyed, unless reset or close already did. Reads go through read_exact, which
 * read_opening and read_frame use to read a 4-byte big-endian length and then that many bytes;
 * writes go through send, which frames Fields with tws_wire. The GatewayPeer destructor stops the
 * polling and joins, so it waits for a running script to return.
 */
#pragma once
// A scripted gateway on 127.0.0.1 for client tests: accepts one connection
// and runs a script on its own thread, speaking in frames built by hand
// (support/tws_wire.hpp).

#include "support/loopback.hpp"
#include "support/tws_wire.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace tws::testing {

using tolvane::testing::no_socket;
using tolvane::testing::SocketHandle;

class PeerConnection {
public:
    explicit PeerConnection(SocketHandle socket) : socket_(socket) {}
    ~PeerConnection() {
        if (socket_ != no_socket) tolvane::testing::close_socket(socket_);
    }
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    // Reads exactly `n` bytes; nothing on end of stream or after `timeout`.
    std::optional<std::string> read_exact(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::string bytes(n, '\0');
        std::size_t got = 0;
        // One deadline covers all the partial reads, so `timeout` bounds the whole read, not each
        // receive.
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (got < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            // A wait that ends with nothing readable loops back to the deadline check, so a silent
            // client ends in nullopt once the time is spent.
            if (tolvane::testing::wait_readable(socket_, static_cast<int>(left.count())) <= 0) continue;
            const auto r = tolvane::testing::receive_some(socket_, bytes.data() + got, n - got);
            // Zero means the client closed its side and a negative value is a receive error;
            // either way the bytes read so far are dropped.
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
        // The 4 length bytes give the body size, e.g. 00 00 00 0A gives a 10-byte body.
        return read_exact(be32(*length));
    }

    // The length and the body each get the full `timeout`, so one frame can take up to twice it.
    std::optional<Fields> read_frame(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto length = read_exact(4, timeout);
        if (!length) return std::nullopt;
        const auto body = read_exact(be32(*length), timeout);
        if (!body) return std::nullopt;
        return fields_of_payload(*body);
    }

    void send_raw(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const auto r = tolvane::testing::send_some(socket_, bytes.data() + sent, bytes.size() - sent);
            // A failed send ends the write without a report; the script sees it only through later
            // reads.
            if (r <= 0) return;
            sent += static_cast<std::size_t>(r);
        }
    }
    void send(const Fields& fields) { send_raw(frame(fields)); }

    // The usual start: version answer, START_API read (returned), next id and accounts.
    std::optional<Fields> start(int version, const std::string& accounts = "DU111,DU222", int next_id = 1) {
        // The version answer goes out only after a valid opening, and accounts and next id only
        // after the client's START_API frame has been read.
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
        // Clearing the handle keeps the destructor from closing the socket a second time.
        tolvane::testing::reset_socket(socket_);
        socket_ = no_socket;
    }
    void close() {
        tolvane::testing::close_socket(socket_);
        socket_ = no_socket;
    }
    // Waits until the client closes its side (or `timeout`); true when it did.
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        char byte;
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            // The wait polls in 50 ms steps, so the deadline is checked at least that often.
            if (tolvane::testing::wait_readable(socket_, 50) <= 0) continue;
            const auto r = tolvane::testing::receive_some(socket_, &byte, 1);
            // Any byte the client still sends is dropped and the wait goes on; zero or an error
            // counts as closed.
            if (r <= 0) return true;
        }
        return false;
    }

private:
    // Big-endian decoding of the first 4 bytes, e.g. 00 00 01 02 gives 258.
    static std::uint32_t be32(const std::string& b) {
        const auto u = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])); };
        return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
    }
    SocketHandle socket_;
};

class GatewayPeer {
public:
    using Script = std::function<void(PeerConnection&)>;

    explicit GatewayPeer(Script script) : script_(std::move(script)) {
        thread_ = std::thread([this] { run(); });
    }
    ~GatewayPeer() {
        stop_ = true;
        thread_.join();
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
    int port() const { return listener_.port(); }
    // True once the script has returned.
    bool finished() const { return finished_; }

private:
    void run() {
        while (!stop_) {
            // The short accept wait lets the loop see stop_ within about 50 ms when the test ends
            // before any client connects.
            const SocketHandle accepted = listener_.accept_within(std::chrono::milliseconds(50));
            if (accepted == no_socket) continue;
            PeerConnection connection(accepted);
            script_(connection);
            // This is set only after a script that ran has returned; if no client ever connects,
            // it stays false.
            finished_ = true;
            // Only one connection is served; later clients are never accepted.
            return;
        }
    }

    Script script_;
    tolvane::testing::LoopbackListener listener_;
    // Both flags are shared between the test thread and the script thread, so they are atomic.
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace tws::testing
