#pragma once
// A scripted WebSocket for the stream tests: replays reads, records what is done to it.

#include "platform/websocket.hpp"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::testing {

struct FakeSocketRecord {
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> read_timeouts;  // every set_read_timeout, in order
    std::vector<std::string> sent;
    int reads = 0;
    int closes = 0;
    bool destroyed = false;

    template <class F>
    auto with(F f) {
        std::lock_guard lock(mutex);
        return f(*this);
    }
};

inline platform::WsRead text_read(std::string text) { return {platform::WsRead::Kind::Text, std::move(text)}; }
inline platform::WsRead kind_read(platform::WsRead::Kind kind) { return {kind, {}}; }
inline platform::WsRead error_read() {
    platform::WsRead read{platform::WsRead::Kind::Error, {}};
    read.error = platform::make_ws_error(platform::WsError::Kind::Protocol, "Connection reset without closing handshake");
    return read;
}

// A message the client refused for its size.
inline platform::WsRead refused_read() {
    platform::WsRead read{platform::WsRead::Kind::Error, {}};
    read.error = platform::make_ws_error(platform::WsError::Kind::Capacity, "Message too long");
    return read;
}

// Reads follow the script; a scripted Timeout, and every read once the script is used up,
// takes the current read time-out, as a silent server would.
class FakeWebSocket final : public platform::WebSocket {
public:
    FakeWebSocket(std::deque<platform::WsRead> script, std::shared_ptr<FakeSocketRecord> record)
        : script_(std::move(script)), record_(std::move(record)) {}
    ~FakeWebSocket() override {
        record_->with([](auto& r) { return r.destroyed = true; });
    }

    platform::WsRead read() override {
        record_->with([](auto& r) { return ++r.reads; });
        if (!script_.empty()) {
            auto next = std::move(script_.front());
            script_.pop_front();
            if (next.kind != platform::WsRead::Kind::Timeout) return next;
        }
        std::this_thread::sleep_for(timeout_);
        return kind_read(platform::WsRead::Kind::Timeout);
    }
    std::expected<void, platform::WsError> send_text(std::string_view text) override {
        record_->with([&](auto& r) {
            r.sent.emplace_back(text);
            return 0;
        });
        return {};
    }
    void send_close_without_status() override {
        record_->with([](auto& r) { return ++r.closes; });
    }
    void set_read_timeout(std::chrono::milliseconds timeout) override {
        timeout_ = timeout;
        record_->with([&](auto& r) {
            r.read_timeouts.push_back(timeout);
            return 0;
        });
    }

private:
    std::deque<platform::WsRead> script_;
    std::shared_ptr<FakeSocketRecord> record_;
    std::chrono::milliseconds timeout_{15000};
};

}  // namespace tolvane::testing
