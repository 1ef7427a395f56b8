#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for client tests: one connection at a
// time, each answered by a handler with raw response bytes and then closed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::testing {

struct SeenRequest {
    std::string head;  // request line and headers, as received
    std::string body;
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

class HttpTestServer {
public:
    // The handler gets the request and returns the raw bytes to send; an empty
    // answer means: send nothing and keep the connection open until stop;
    // `hang_up` means: close the connection without an answer.
    using Handler = std::function<std::string(const SeenRequest&)>;
    static constexpr const char* hang_up = "<hang up>";

    explicit HttpTestServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~HttpTestServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    bool wait_readable(int fd) {
        while (!stop_) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 50) > 0) return true;
        }
        return false;
    }

    void run() {
        while (wait_readable(listener_)) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            serve(client);
            ::close(client);
        }
    }

    void serve(int client) {
        std::string data;
        char buffer[65536];
        size_t head_end = std::string::npos;
        while (head_end == std::string::npos) {
            if (!wait_readable(client)) return;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            data.append(buffer, static_cast<size_t>(n));
            head_end = data.find("\r\n\r\n");
        }
        SeenRequest request;
        request.head = data.substr(0, head_end + 2);
        size_t want = 0;
        for (const auto& line : request.header_lines()) {
            if (line.size() > 15 && strncasecmp(line.c_str(), "content-length:", 15) == 0)
                want = std::stoul(line.substr(15));
        }
        request.body = data.substr(head_end + 4);
        while (request.body.size() < want) {
            if (!wait_readable(client)) return;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.body.append(buffer, static_cast<size_t>(n));
        }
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
        size_t sent = 0;
        while (sent < answer.size()) {
            const ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(client, SHUT_WR);
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
    std::thread thread_;
};

// A complete response with Content-Length and Connection: close.
inline std::string http_response(int status, const std::string& body, const std::string& extra_headers = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

}  // namespace tolvane::testing
