// The bodies of the queue behind each stream and of the stream itself.

#include "tws/queue.hpp"

#include "tws/client_core.hpp"

#include <algorithm>

namespace tws {
namespace detail {
namespace {

// Whole seconds print as seconds and anything else as milliseconds: 30000 gives "30 s", 1500 gives
// "1500 ms".
std::string duration_text(std::chrono::milliseconds span) {
    if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " s";
    return std::to_string(span.count()) + " ms";
}

}  // namespace

// ---- Queue ----------------------------------------------------------------

template <class T>
std::optional<typename Queue<T>::Clock::time_point> Queue<T>::expiry() const {
    // Without a silence limit the queue never expires, even with an answer limit set. Otherwise
    // the deadline is the earlier of last activity plus the silence limit and opening plus the
    // answer limit: silence 10 s, answer 30 s, last activity at 25 s gives 30 s.
    if (!silence_limit_) return std::nullopt;
    auto at = last_activity_ + *silence_limit_;
    if (answer_limit_) at = std::min(at, opened_ + *answer_limit_);
    return at;
}

template <class T>
bool Queue<T>::expire_if_silent(Clock::time_point now) {
    // Called with mutex_ held. Only an open, empty queue can expire, so queued items are still
    // handed out before the stream ends.
    if (!silence_limit_ || closed_ || !items_.empty()) return false;
    if (now < *expiry()) return false;
    closed_ = true;
    silent_ = true;
    // A noted text takes precedence; if the silence deadline has not been reached yet, the answer
    // limit must be what ran out.
    if (noted_)
        reason_ = Error{*noted_, true};
    else if (now < last_activity_ + *silence_limit_)
        reason_ = Error{"no complete answer from the gateway within " + duration_text(*answer_limit_), true};
    else
        reason_ = Error{"no answer from the gateway within " + duration_text(*silence_limit_), true};
    return true;
}

template <class T>
void Queue<T>::unregister() {
    if (auto core = core_.lock()) core->remove(this);
}

template <class T>
std::optional<typename Queue<T>::Entry> Queue<T>::wait(std::optional<Clock::time_point> until) {
    std::unique_lock lock(mutex_);
    while (true) {
        if (!items_.empty()) {
            Entry entry = std::move(items_.front());
            items_.pop_front();
            return entry;
        }
        // Remaining items are drained before a closed queue reports its end.
        if (closed_) return std::nullopt;
        const auto now = Clock::now();
        if (expire_if_silent(now)) {
            // The lock is released before waking other waiters and unregistering from the core, so
            // neither runs with mutex_ held.
            lock.unlock();
            ready_.notify_all();
            unregister();
            return std::nullopt;
        }
        // Reaching the caller's deadline gives nothing while the stream stays open.
        if (until && now >= *until) return std::nullopt;
        std::optional<Clock::time_point> deadline = until;
        // Sleeping until the earlier of the caller's deadline and the expiry lets silence be
        // noticed without any notification; the loop then rechecks everything, which also covers
        // spurious wakeups.
        if (const auto expires = expiry(); expires && (!deadline || *expires < *deadline)) deadline = expires;
        if (deadline)
            ready_.wait_until(lock, *deadline);
        else
            ready_.wait(lock);
    }
}

template <class T>
std::optional<typename Queue<T>::Entry> Queue<T>::poll(bool& ended, Error& reason) {
    std::unique_lock lock(mutex_);
    ended = false;
    if (!items_.empty()) {
        Entry entry = std::move(items_.front());
        items_.pop_front();
        return entry;
    }
    const bool expired = expire_if_silent(Clock::now());
    if (closed_) {
        ended = true;
        reason = reason_.value_or(Error{"the stream has ended"});
    }
    lock.unlock();
    if (expired) unregister();
    return std::nullopt;
}

template <class T>
void Queue<T>::cancel() {
    // The exchange makes sure the cancel frame is sent at most once, however many times cancel
    // runs.
    if (cancel_frame_ && !cancel_sent_.exchange(true)) {
        if (auto core = core_.lock()) (void)core->send(cancel_frame_);
    }
    {
        std::lock_guard lock(mutex_);
        items_.clear();
        // A queue that had already closed keeps its earlier reason.
        if (!closed_) {
            closed_ = true;
            reason_ = Error{"the stream was cancelled"};
        }
    }
    ready_.notify_all();
    if (auto core = core_.lock()) core->release(this);
}

template class Queue<PositionItem>;
template class Queue<OpenOrderItem>;
template class Queue<AccountSummaryItem>;
template class Queue<PnlUpdate>;
template class Queue<OrderUpdate>;
template class Queue<CancelReply>;
template class Queue<std::vector<std::string>>;
template class Queue<SymbolsAnswer>;
template class Queue<DetailsItem>;

}  // namespace detail

// ---- Stream ---------------------------------------------------------------

template <class T>
Stream<T>::Stream(Stream&& other) noexcept : queue_(std::move(other.queue_)) {}

template <class T>
Stream<T>& Stream<T>::operator=(Stream&& other) noexcept {
    // The queue this stream held is cancelled before the other's queue is taken over.
    if (this != &other) {
        if (queue_) queue_->cancel();
        queue_ = std::move(other.queue_);
    }
    return *this;
}

template <class T>
Stream<T>::~Stream() {
    // Dropping a stream cancels its request, and a moved-from stream holds no queue and does
    // nothing.
    if (queue_) queue_->cancel();
}

template <class T>
std::optional<T> Stream<T>::next() {
    if (!queue_) return std::nullopt;
    // Decoding errors are for try_next; a blocking receiver passes over them.
    while (auto entry = queue_->wait(std::nullopt)) {
        if (*entry) return std::move(**entry);
    }
    return std::nullopt;
}

template <class T>
std::optional<T> Stream<T>::next_for(std::chrono::milliseconds timeout) {
    if (!queue_) return std::nullopt;
    // The timeout becomes one absolute deadline, so passing over error entries does not extend the
    // wait.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (auto entry = queue_->wait(until)) {
        if (*entry) return std::move(**entry);
    }
    return std::nullopt;
}

template <class T>
Result<std::optional<T>> Stream<T>::try_next() {
    // The three outcomes: an item, an empty optional when nothing is ready yet, or an error that
    // is either an entry's decoding failure or the stream's end reason.
    if (!queue_) return std::unexpected(Error{"the stream has ended"});
    bool ended = false;
    Error reason;
    auto entry = queue_->poll(ended, reason);
    if (entry) {
        if (!*entry) return std::unexpected(std::move(entry->error()));
        return std::optional<T>(std::move(**entry));
    }
    if (ended) return std::unexpected(std::move(reason));
    return std::optional<T>();
}

template <class T>
void Stream<T>::cancel() {
    if (queue_) queue_->cancel();
}

template class Stream<PositionItem>;
template class Stream<OpenOrderItem>;
template class Stream<AccountSummaryItem>;
template class Stream<PnlUpdate>;
template class Stream<OrderUpdate>;
template class Stream<CancelReply>;

}  // namespace tws
