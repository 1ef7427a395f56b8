/*
 * Stands in for the HTTP client in tests. send logs each request under a mutex, then returns the
 * next pushed result; failing that, the responder's answer; failing that, a 200 reply with an
 * empty body. reply and transport build those results, turning statuses of 400 and up into Status
 * errors.
 */
#pragma once
// An HttpAgent that records every request and answers from a script.

#include "platform/http_client.hpp"

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace tolvane::testing {

class FakeHttpAgent : public platform::HttpAgent {
public:
    using Responder = std::function<platform::HttpResult(const platform::HttpRequest&)>;

    FakeHttpAgent() = default;
    explicit FakeHttpAgent(Responder responder) : responder_(std::move(responder)) {}

    // Answers are used in order; once they run out the responder (or 200 "") answers.
    void push(platform::HttpResult result) { queue_.push_back(std::move(result)); }

    // The override is const, so the queue and the log are mutable, and one lock covers both the
    // log append and the dequeue.
    platform::HttpResult send(const platform::HttpRequest& request) const override {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (!queue_.empty()) {
            auto next = std::move(queue_.front());
            queue_.pop_front();
            return next;
        }
        if (responder_) return responder_(request);
        return reply(200, "");
    }

    // Returns a copy, so a test can inspect it while other threads keep sending.
    std::vector<platform::HttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // A status of 404 yields an unexpected Status error carrying the whole reply, while 399 comes
    // back as a plain reply.
    static platform::HttpResult reply(int status, std::string body, std::vector<std::string> cookies = {},
                                      std::string url = "http://dx.test/x") {
        platform::HttpReply r;
        r.status = status;
        r.url = std::move(url);
        r.body = std::move(body);
        r.set_cookies = std::move(cookies);
        if (status < 400) return r;
        platform::HttpError error;
        error.kind = platform::HttpError::Kind::Status;
        error.reply = std::move(r);
        return std::unexpected(std::move(error));
    }
    static platform::HttpResult transport(std::string text) {
        platform::HttpError error;
        error.kind = platform::HttpError::Kind::Transport;
        error.transport_text = std::move(text);
        return std::unexpected(std::move(error));
    }

private:
    Responder responder_;
    mutable std::mutex mutex_;
    mutable std::deque<platform::HttpResult> queue_;
    mutable std::vector<platform::HttpRequest> requests_;
};

}  // namespace tolvane::testing
