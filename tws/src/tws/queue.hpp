#pragma once
// The queue behind one stream: filled by the reader thread, drained by one
// receiver. A closed queue still hands out what it holds, then nothing.

#include "tws/client.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tws::detail {

class Core;

class QueueBase {
public:
    virtual ~QueueBase() = default;
    // Ends the stream; what is queued stays readable.
    virtual void close(std::optional<Error> reason) = 0;
};

template <class T>
class Queue final : public QueueBase {
public:
    using Clock = std::chrono::steady_clock;
    using Entry = std::expected<T, Error>;
    // Whether an item is part of the answer, so that it restarts the silence limit.
    using Counts = std::function<bool(const T&)>;

    // `silence_limit`: a request stream ends after this long without an item
    // that counts (every item counts without `counts`). `answer_limit`: it
    // also ends this long after it was opened, however steadily items come.
    Queue(std::weak_ptr<Core> core, std::optional<std::chrono::milliseconds> silence_limit,
          std::optional<std::string> cancel_frame, Counts counts = {},
          std::optional<std::chrono::milliseconds> answer_limit = std::nullopt)
        : core_(std::move(core)), silence_limit_(silence_limit), answer_limit_(answer_limit),
          cancel_frame_(std::move(cancel_frame)), counts_(std::move(counts)), opened_(Clock::now()),
          last_activity_(opened_) {}

    void push(T value) {
        const bool counted = !counts_ || counts_(value);
        push_entry(Entry(std::move(value)), counted);
    }
    void push_error(Error error) { push_entry(Entry(std::unexpected(std::move(error))), true); }

    // A notice of the gateway that names no request of its own: should the
    // stream run out of time, it is the gateway's last word, not silence.
    void note(std::string notice) {
        std::lock_guard lock(mutex_);
        noted_ = std::move(notice);
    }

    void close(std::optional<Error> reason) override {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            reason_ = std::move(reason);
        }
        ready_.notify_all();
    }

    // Waits for the next entry (an item or a decoding error) until `until`;
    // nothing when the stream ended, went silent too long, or `until` passed.
    std::optional<Entry> wait(std::optional<Clock::time_point> until);
    // The next entry without waiting; `ended` tells a finished stream from an empty one.
    std::optional<Entry> poll(bool& ended, Error& reason);
    // Sends the cancel message once (if any), drops what is queued, ends the
    // stream and lets the next request of its kind go.
    void cancel();

    // Whether the stream ended because the gateway went silent, and why it ended.
    bool went_silent() {
        std::lock_guard lock(mutex_);
        return silent_;
    }
    Error end_reason() {
        std::lock_guard lock(mutex_);
        return reason_.value_or(Error{"the stream has ended"});
    }

private:
    void push_entry(Entry entry, bool counted) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            items_.push_back(std::move(entry));
            if (counted) last_activity_ = Clock::now();
        }
        ready_.notify_one();
    }
    // Under the lock: ends a stream whose silence limit or answer limit
    // passed. True when it did.
    bool expire_if_silent(Clock::time_point now);
    // Under the lock: when the stream must end for lack of time, if no item comes.
    std::optional<Clock::time_point> expiry() const;
    void unregister();

    std::weak_ptr<Core> core_;
    const std::optional<std::chrono::milliseconds> silence_limit_;
    const std::optional<std::chrono::milliseconds> answer_limit_;
    const std::optional<std::string> cancel_frame_;
    const Counts counts_;
    std::atomic<bool> cancel_sent_{false};

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Entry> items_;
    bool closed_ = false;
    bool silent_ = false;
    std::optional<Error> reason_;
    std::optional<std::string> noted_;
    const Clock::time_point opened_;
    Clock::time_point last_activity_;
};

}  // namespace tws::detail
