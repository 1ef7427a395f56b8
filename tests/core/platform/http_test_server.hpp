#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for client tests: each connection is
// served on its own thread by a handler that gives raw response bytes. By
// default a connection carries one request and is closed after the answer; the
// options keep it open for more, or serve HTTPS.

#include "support/loopback.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvane::testing {

struct SeenRequest {
    std::string head;  // request line and headers, as received
    std::string body;
    int connection = 0;  // which accepted connection carried it, from 1
    std::string request_line() const { return head.substr(0, head.find("\r\n")); }
    // Header lines after the request line, in order.
    std::vector<std::string> header_lines() const {
        std::vector<std::string> lines;
        size_t pos = head.find("\r\n") + 2;
        while (pos < head.size()) {
            const size_t end = head.find("\r\n", pos);
            if (end == pos || end == std::string::npos) break;
            lines.push_back(head.substr(pos, end - pos));
            pos = end + 2;
        }
        return lines;
    }
};

struct HttpTestServerOptions {
    bool keep_open = false;  // after an answer, serve the next request on the same connection
    std::string tls_certificate, tls_key;  // both set: HTTPS with these PEM files
    bool close_notify = true;  // HTTPS: end a connection with close_notify, not with the TCP close alone
    // Non-zero: the answer goes out one byte at a time, this long apart.
    std::chrono::milliseconds drip{0};
};

class HttpTestServer {
public:
    // The handler gets the request and returns the raw bytes to send; an empty
    // answer means: send nothing and keep the connection open until stop;
    // `hang_up` means: close the connection without an answer. `next_write`
    // inside an answer splits it into writes of their own (TLS: records of their
    // own), which still leave together.
    using Handler = std::function<std::string(const SeenRequest&)>;
    static constexpr const char* hang_up = "<hang up>";
    static constexpr std::string_view next_write = "<next write>";

    using Options = HttpTestServerOptions;

    explicit HttpTestServer(Handler handler, Options options = Options())
        : handler_(std::move(handler)), options_(std::move(options)) {
        if (!options_.tls_certificate.empty()) {
            // OpenSSL writes with write(): a client that hung up must not end the test run.
            ::signal(SIGPIPE, SIG_IGN);
            tls_ = SSL_CTX_new(TLS_server_method());
            if (SSL_CTX_use_certificate_chain_file(tls_, options_.tls_certificate.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(tls_, options_.tls_key.c_str(), SSL_FILETYPE_PEM) != 1) {
                SSL_CTX_free(tls_);
                tls_ = nullptr;
            }
        }
        thread_ = std::thread([this] { run(); });
    }
    ~HttpTestServer() {
        stop_ = true;
        thread_.join();
        for (auto& connection : connections_) connection.join();
        if (tls_ != nullptr) SSL_CTX_free(tls_);
    }

    // False when HTTPS was asked for but the certificate or key did not load.
    bool ready() const { return options_.tls_certificate.empty() || tls_ != nullptr; }
    int port() const { return listener_.port(); }
    std::string url(const std::string& path = "/") const {
        return std::string(tls_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + path;
    }
    std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    // One accepted connection, plain or TLS.
    struct Peer {
        int fd = -1;
        SSL* ssl = nullptr;
    };

    bool wait_readable(int fd) {
        while (!stop_) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 50) > 0) return true;
        }
        return false;
    }

    // Some bytes, or none when the peer closed or stop was asked for.
    std::string receive(Peer& peer) {
        char buffer[65536];
        if (peer.ssl == nullptr || SSL_pending(peer.ssl) == 0)
            if (!wait_readable(peer.fd)) return {};
        const ssize_t n = peer.ssl != nullptr ? SSL_read(peer.ssl, buffer, sizeof buffer)
                                              : ::recv(peer.fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        return std::string(buffer, static_cast<size_t>(n));
    }

    bool send_all(Peer& peer, std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = peer.ssl != nullptr ? SSL_write(peer.ssl, data.data(), static_cast<int>(data.size()))
                                                  : ::send(peer.fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    void run() {
        while (!stop_) {
            const int client = listener_.accept_within(std::chrono::milliseconds(50));
            if (client < 0) continue;
            const int number = ++accepted_;
            connections_.emplace_back([this, client, number] {
                Peer peer{client, nullptr};
                // A client that stalls mid-handshake must not hold the server's stop.
                timeval limit{5, 0};
                ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                if (tls_ != nullptr) {
                    peer.ssl = SSL_new(tls_);
                    SSL_set_fd(peer.ssl, client);
                    if (SSL_accept(peer.ssl) != 1) {
                        ERR_clear_error();
                        SSL_free(peer.ssl);
                        ::close(client);
                        return;
                    }
                }
                serve(peer, number);
                if (peer.ssl != nullptr) {
                    if (options_.close_notify) SSL_shutdown(peer.ssl);
                    SSL_free(peer.ssl);
                }
                ::shutdown(client, SHUT_WR);
                ::close(client);
            });
        }
    }

    void serve(Peer& peer, int number) {
        std::string data;
        for (;;) {
            size_t head_end = data.find("\r\n\r\n");
            while (head_end == std::string::npos) {
                const std::string more = receive(peer);
                if (more.empty()) return;
                data += more;
                head_end = data.find("\r\n\r\n");
            }
            SeenRequest request;
            request.connection = number;
            request.head = data.substr(0, head_end + 2);
            size_t want = 0;
            for (const auto& line : request.header_lines()) {
                if (line.size() > 15 && strncasecmp(line.c_str(), "content-length:", 15) == 0)
                    want = std::stoul(line.substr(15));
            }
            data.erase(0, head_end + 4);
            while (data.size() < want) {
                const std::string more = receive(peer);
                if (more.empty()) break;
                data += more;
            }
            request.body = data.substr(0, want);
            data.erase(0, request.body.size());
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(request);
            }
            const std::string answer = handler_(request);
            if (answer == hang_up) return;
            if (answer.empty()) {
                while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return;
            }
            if (options_.drip.count() > 0) {
                for (std::size_t i = 0; i < answer.size() && !stop_; ++i) {
                    if (!send_all(peer, std::string_view(answer).substr(i, 1))) return;
                    std::this_thread::sleep_for(options_.drip);
                }
                return;
            }
            int on = 1, off = 0;
            ::setsockopt(peer.fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
            std::string_view rest = answer;
            bool sent = true;
            while (sent) {
                const auto split = rest.find(next_write);
                sent = send_all(peer, rest.substr(0, split));
                if (split == std::string_view::npos) break;
                rest.remove_prefix(split + next_write.size());
            }
            ::setsockopt(peer.fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
            if (!sent || !options_.keep_open) return;
        }
    }

    Handler handler_;
    Options options_;
    SSL_CTX* tls_ = nullptr;
    LoopbackListener listener_;
    int accepted_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
    std::vector<std::thread> connections_;  // touched by the accepting thread only, until stop
    std::thread thread_;
};

// A complete response with Content-Length and Connection: close.
inline std::string http_response(int status, const std::string& body, const std::string& extra_headers = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

}  // namespace tolvane::testing
