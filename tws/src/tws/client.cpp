#include "tws/client.hpp"

#include "text/debug_text.hpp"
#include "tws/decoder.hpp"
#include "tws/encoder.hpp"
#include "tws/frame.hpp"
#include "tws/queue.hpp"
#include "tws/socket.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>

namespace tws {
namespace detail {
namespace {

// Request ids start far above the order ids a gateway hands out, so that a
// notice (whose id may be either) is not taken for the wrong one.
constexpr std::int32_t kFirstRequestId = 0x40000000;

struct SymbolsAnswer {
    std::variant<std::vector<ContractDescription>, Notice> reply;
};
struct DetailsEnd {};
using DetailsItem = std::variant<ContractDetails, Notice, DetailsEnd>;

}  // namespace

std::string notice_text(const Notice& notice) {
    return "error " + std::to_string(notice.code) + ": " + notice.message;
}

std::string duration_text(std::chrono::milliseconds span) {
    if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " s";
    return std::to_string(span.count()) + " ms";
}

std::optional<int> server_version_of(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value == 0) return std::nullopt;
    return value;
}

namespace {

// Length of the valid UTF-8 sequence at text[i], 0 when there is none.
std::size_t utf8_length(std::string_view text, std::size_t i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    const std::size_t n = b0 >= 0xF5 ? 0 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    cp = b0 & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

}  // namespace

// The gateway's text in double quotes, escaped as debug texts are: \" \\ \n
// \r \t \0, other control characters as \u{1b}, invalid UTF-8 as U+FFFD.
// Stops after `budget` bytes of input, which it uses up, never inside a character.
void append_quoted(std::string& out, std::string_view text, std::size_t& budget) {
    std::size_t end = 0;
    while (end < text.size() && budget > 0) {
        char32_t cp = 0;
        std::size_t n = static_cast<unsigned char>(text[end]) < 0x80 ? 1 : utf8_length(text, end, cp);
        if (n == 0) n = 1;
        end += n;
        budget = budget > n ? budget - n : 0;
    }
    tolvane::append_debug_quoted(out, text.substr(0, end));
    if (end < text.size()) out += "...";
}

std::string quoted_fields(const std::vector<std::string_view>& fields) {
    std::size_t budget = 120;
    std::string out = "[";
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) out += ", ";
        if (budget == 0) {
            out += "...";
            break;
        }
        append_quoted(out, fields[k], budget);
    }
    return out + "]";
}

std::string version_refusal(std::string_view what, int needed, int actual) {
    return std::string(what) + " need server version " + std::to_string(needed) +
           " or later (the gateway speaks " + std::to_string(actual) + ")";
}

namespace {

template <class Container>
void close_all(Container& queues, const std::optional<Error>& reason) {
    for (auto& queue : queues) {
        if constexpr (requires { queue.second; })
            queue.second->close(reason);
        else
            queue->close(reason);
    }
    queues.clear();
}

}  // namespace

// Everything the client's threads share: the socket, the writer lock, the
// routes of the reader thread.
class Core : public std::enable_shared_from_this<Core> {
public:
    Core(std::unique_ptr<Socket> socket, FrameSource source, int server_version, ConnectOptions options)
        : socket_(std::move(socket)), source_(std::move(source)), server_version_(server_version),
          options_(options) {}
    ~Core() = default;

    int server_version() const { return server_version_; }
    const ConnectOptions& options() const { return options_; }

    void start(std::int32_t next_id) {
        next_order_id_.store(next_id);
        reader_ = std::thread([self = shared_from_this()] { self->run(); });
    }

    // Shuts the socket down so that the reader returns, then waits for it.
    void stop() {
        stopping_.store(true);
        socket_->shutdown();
        if (reader_.joinable()) {
            if (reader_.get_id() == std::this_thread::get_id())
                reader_.detach();
            else
                reader_.join();
        }
        record_loss("the client was released");
        {
            std::lock_guard lock(write_mutex_);
            write_closed_ = true;
        }
        close_routes();
    }

    std::int32_t next_order_id() { return next_order_id_.fetch_add(1); }
    std::int32_t next_request_id() { return next_request_id_.fetch_add(1); }

    // Writes one whole frame under the writer lock. A failed write leaves the
    // stream out of step, so it ends the connection.
    Result<void> send(const encode::Frame& frame) {
        if (!frame) return std::unexpected(Error{"a request field holds a NUL byte"});
        std::optional<std::string> write_failure;
        {
            std::lock_guard lock(write_mutex_);
            if (write_closed_) return std::unexpected(Error{"not connected: " + settled_loss_reason()});
            if (auto sent = socket_->send_all(*frame); !sent) {
                write_failure = "connection to the gateway lost: " + sent.error().message;
                write_closed_ = true;
            }
        }
        if (write_failure) {
            // A write fails because the gateway has gone, and the reader learns
            // how (its close or reset) at the same moment: that is the reason to
            // give. The write's own error stands only if the reader says nothing.
            {
                std::unique_lock lock(routes_mutex_);
                gate_free_.wait_for(lock, loss_settle_time, [&] { return lost_; });
            }
            record_loss(std::move(*write_failure));
            socket_->shutdown();
            close_routes();
            return std::unexpected(Error{loss_reason()});
        }
        return {};
    }

    // One request of its kind at a time, for kinds whose answers carry no
    // request id: `holder` is the queue whose request is under way.
    struct Gate {
        const QueueBase* holder = nullptr;
    };

    // Opens a route and sends its request; the route exists before the
    // request leaves, so no reply can slip past. With a gate, waits until the
    // kind is free first.
    template <class T, class Register>
    Result<std::shared_ptr<Queue<T>>> open(bool request_stream, encode::Frame request, encode::Frame cancel,
                                           Register&& add_route, Gate* gate = nullptr,
                                           typename Queue<T>::Counts counts = {}) {
        if (!request) return std::unexpected(Error{"a request field holds a NUL byte"});
        std::optional<std::chrono::milliseconds> limit;
        if (request_stream) limit = options_.reply_timeout;
        std::shared_ptr<Queue<T>> queue;
        {
            std::unique_lock lock(routes_mutex_);
            if (gate) gate_free_.wait(lock, [&] { return lost_ || gate->holder == nullptr; });
            if (lost_) return std::unexpected(Error{"not connected: " + lost_reason_});
            // Made only now: the wait for the gate is not silence of the gateway.
            queue = std::make_shared<Queue<T>>(weak_from_this(), limit, std::move(cancel), std::move(counts));
            if (gate) gate->holder = queue.get();
            add_route(queue);
        }
        if (request->empty()) return queue;
        if (auto sent = send(request); !sent) {
            release(queue.get());
            return std::unexpected(sent.error());
        }
        return queue;
    }

    // Opens a route without a request (the order-update subscription).
    template <class T, class Register>
    Result<std::shared_ptr<Queue<T>>> open_quiet(Register&& add_route) {
        return open<T>(false, std::string(), std::nullopt, std::forward<Register>(add_route));
    }

    void remove(const QueueBase* queue) {
        std::lock_guard lock(routes_mutex_);
        const auto same = [queue](const auto& entry) {
            if constexpr (requires { entry.second; })
                return entry.second.get() == queue;
            else
                return entry.get() == queue;
        };
        std::erase_if(positions_, same);
        std::erase_if(open_orders_, same);
        std::erase_if(order_updates_, same);
        std::erase_if(account_waiters_, same);
        std::erase_if(summaries_, same);
        std::erase_if(pnls_, same);
        std::erase_if(symbols_, same);
        std::erase_if(details_, same);
        std::erase_if(cancels_, same);
    }

    // The owner is done with the queue: its route goes and, if it held its
    // kind's gate, the next request of the kind may start.
    void release(const QueueBase* queue) {
        remove(queue);
        std::lock_guard lock(routes_mutex_);
        for (Gate* gate : {&positions_gate_, &open_orders_gate_}) {
            if (gate->holder == queue) {
                gate->holder = nullptr;
                gate_free_.notify_all();
            }
        }
    }

    // Route tables, filled under the routes lock by the request methods.
    std::mutex routes_mutex_;
    std::vector<std::shared_ptr<Queue<PositionItem>>> positions_;
    std::vector<std::shared_ptr<Queue<OpenOrderItem>>> open_orders_;
    std::vector<std::shared_ptr<Queue<OrderUpdate>>> order_updates_;
    std::vector<std::shared_ptr<Queue<std::vector<std::string>>>> account_waiters_;
    std::map<std::int32_t, std::shared_ptr<Queue<AccountSummaryItem>>> summaries_;
    std::map<std::int32_t, std::shared_ptr<Queue<PnlUpdate>>> pnls_;
    std::map<std::int32_t, std::shared_ptr<Queue<SymbolsAnswer>>> symbols_;
    std::map<std::int32_t, std::shared_ptr<Queue<DetailsItem>>> details_;
    std::multimap<std::int32_t, std::shared_ptr<Queue<CancelReply>>> cancels_;
    Gate positions_gate_;
    Gate open_orders_gate_;

private:
    // How long a failed write waits for the reader to say why the connection ended.
    static constexpr std::chrono::seconds loss_settle_time{2};

    std::string loss_reason() {
        std::lock_guard lock(routes_mutex_);
        return lost_reason_.empty() ? std::string("the connection is closed") : lost_reason_;
    }

    // The reason once a failed write or the reader has recorded it.
    std::string settled_loss_reason() {
        std::unique_lock lock(routes_mutex_);
        gate_free_.wait_for(lock, loss_settle_time, [&] { return lost_; });
        return lost_reason_.empty() ? std::string("the connection is closed") : lost_reason_;
    }

    // The first reason wins; it is recorded before the write side closes, so
    // every request refused afterwards names it.
    void record_loss(std::string reason) {
        std::lock_guard lock(routes_mutex_);
        if (lost_) return;
        lost_ = true;
        lost_reason_ = std::move(reason);
        gate_free_.notify_all();
    }

    void run() {
        while (true) {
            auto frame = source_.next(std::nullopt);
            if (!frame) {
                record_loss(stopping_.load() ? std::string("the client was released")
                                             : "connection to the gateway lost: " + frame.error().message);
                {
                    std::lock_guard lock(write_mutex_);
                    write_closed_ = true;
                }
                socket_->shutdown();
                close_routes();
                return;
            }
            auto message = decode_message(*frame, server_version_);
            std::lock_guard lock(routes_mutex_);
            if (message)
                dispatch(std::move(*message));
            else
                dispatch_failure(message.error());
        }
    }

    // After record_loss: every stream ends with the recorded reason.
    void close_routes() {
        std::lock_guard lock(routes_mutex_);
        const std::optional<Error> why = Error{lost_reason_};
        close_all(positions_, why);
        close_all(open_orders_, why);
        close_all(order_updates_, why);
        close_all(account_waiters_, why);
        close_all(summaries_, why);
        close_all(pnls_, why);
        close_all(symbols_, why);
        close_all(details_, why);
        close_all(cancels_, why);
        gate_free_.notify_all();
    }

    template <class Map, class Item>
    static void push_to(Map& map, std::int32_t id, Item&& item) {
        if (const auto found = map.find(id); found != map.end()) found->second->push(std::forward<Item>(item));
    }
    template <class Map>
    static void close_route(Map& map, std::int32_t id, const std::optional<Error>& reason) {
        if (const auto found = map.find(id); found != map.end()) {
            found->second->close(reason);
            map.erase(found);
        }
    }
    template <class Container, class Item>
    static void push_each(Container& queues, const Item& item) {
        for (auto& queue : queues) queue->push(item);
    }

    // Under the routes lock.
    void dispatch(Message&& message) {
        std::visit([this](auto&& m) { route(std::move(m)); }, std::move(message));
    }

    void route(OtherMessage&&) {}

    void route(NextValidId&& m) {
        // Never step back: ids already handed out stay used.
        std::int32_t current = next_order_id_.load();
        while (m.order_id > current && !next_order_id_.compare_exchange_weak(current, m.order_id)) {
        }
    }

    void route(ManagedAccounts&& m) {
        for (auto& waiter : account_waiters_) {
            waiter->push(m.accounts);
            waiter->close(std::nullopt);
        }
        account_waiters_.clear();
    }

    void route(PositionRow&& m) { push_each(positions_, PositionItem(std::move(m))); }

    void route(PositionsEnd&&) {
        for (auto& queue : positions_) {
            queue->push(PositionsEnd{});
            queue->close(std::nullopt);
        }
        positions_.clear();
    }

    void route(OpenOrder&& m) {
        push_each(order_updates_, OrderUpdate(m));
        push_each(open_orders_, OpenOrderItem(std::move(m)));
    }

    void route(OrderStatus&& m) {
        push_each(order_updates_, OrderUpdate(m));
        push_each(open_orders_, OpenOrderItem(m));
        const auto [first, last] = cancels_.equal_range(m.order_id);
        for (auto it = first; it != last; ++it) it->second->push(CancelReply(m));
    }

    void route(OpenOrdersEnd&&) {
        for (auto& queue : open_orders_) {
            queue->push(OpenOrdersEnd{});
            queue->close(std::nullopt);
        }
        open_orders_.clear();
    }

    void route(Notice&& m) {
        push_each(order_updates_, OrderUpdate(m));
        push_each(open_orders_, OpenOrderItem(m));
        if (m.id == -1) return;
        const auto [first, last] = cancels_.equal_range(m.id);
        for (auto it = first; it != last; ++it) it->second->push(CancelReply(m));
        // An error answer ends the request it names.
        if (summaries_.contains(m.id)) {
            push_to(summaries_, m.id, AccountSummaryItem(m));
            close_route(summaries_, m.id, std::nullopt);
        }
        close_route(pnls_, m.id, Error{notice_text(m)});
        if (symbols_.contains(m.id)) {
            push_to(symbols_, m.id, SymbolsAnswer{m});
            close_route(symbols_, m.id, std::nullopt);
        }
        if (details_.contains(m.id)) {
            push_to(details_, m.id, DetailsItem(m));
            close_route(details_, m.id, std::nullopt);
        }
    }

    void route(Execution&& m) { push_each(order_updates_, OrderUpdate(std::move(m))); }
    void route(CommissionReport&& m) { push_each(order_updates_, OrderUpdate(std::move(m))); }

    void route(SummaryRowMessage&& m) { push_to(summaries_, m.req_id, AccountSummaryItem(std::move(m.row))); }

    void route(SummaryEndMessage&& m) {
        push_to(summaries_, m.req_id, AccountSummaryItem(AccountSummaryEnd{}));
        close_route(summaries_, m.req_id, std::nullopt);
    }

    void route(PnlMessage&& m) { push_to(pnls_, m.req_id, m.update); }

    void route(SymbolSamplesMessage&& m) {
        push_to(symbols_, m.req_id, SymbolsAnswer{std::move(m.descriptions)});
        close_route(symbols_, m.req_id, std::nullopt);
    }

    void route(ContractDataMessage&& m) { push_to(details_, m.req_id, DetailsItem(std::move(m.details))); }

    void route(ContractDataEndMessage&& m) {
        push_to(details_, m.req_id, DetailsItem(DetailsEnd{}));
        close_route(details_, m.req_id, std::nullopt);
    }

    template <class Container>
    static void fail_each(Container& queues, const Error& error) {
        for (auto& queue : queues) {
            queue->push_error(error);
            queue->close(error);
        }
        queues.clear();
    }
    template <class Map>
    static void fail_route(Map& map, std::int32_t id, const Error& error) {
        const auto [first, last] = map.equal_range(id);
        for (auto it = first; it != last; ++it) {
            it->second->push_error(error);
            it->second->close(error);
        }
        map.erase(first, last);
    }

    // Under the routes lock. A request stream that the message belonged to
    // ends with the error; the order-update subscriptions report it and go on.
    void dispatch_failure(const DecodeFailure& failure) {
        const Error error{"could not decode " + failure.text};
        const auto id = failure.message_id;
        if (id == in::kOrderStatus || id == in::kError || id == in::kOpenOrder || id == in::kExecutionData ||
            id == in::kCommissionReport) {
            for (auto& queue : order_updates_) queue->push_error(error);
        }
        if (id == in::kOrderStatus || id == in::kError || id == in::kOpenOrder || id == in::kOpenOrderEnd)
            fail_each(open_orders_, error);
        if (id == in::kPosition || id == in::kPositionEnd) fail_each(positions_, error);
        if (id == in::kManagedAccounts) fail_each(account_waiters_, error);
        if (!failure.target_id) return;
        const std::int32_t target = *failure.target_id;
        if (id == in::kAccountSummary || id == in::kAccountSummaryEnd || id == in::kError)
            fail_route(summaries_, target, error);
        if (id == in::kPnl || id == in::kError) fail_route(pnls_, target, error);
        if (id == in::kSymbolSamples || id == in::kError) fail_route(symbols_, target, error);
        if (id == in::kContractData || id == in::kContractDataEnd || id == in::kError)
            fail_route(details_, target, error);
        if (id == in::kOrderStatus || id == in::kError) fail_route(cancels_, target, error);
    }

    const std::unique_ptr<Socket> socket_;
    FrameSource source_;
    const int server_version_;
    const ConnectOptions options_;

    std::mutex write_mutex_;
    bool write_closed_ = false;  // set only after the loss is recorded

    std::atomic<std::int32_t> next_order_id_{0};
    std::atomic<std::int32_t> next_request_id_{kFirstRequestId};
    std::atomic<bool> stopping_{false};

    // Under the routes lock.
    bool lost_ = false;
    std::string lost_reason_;
    std::condition_variable gate_free_;

    std::thread reader_;
};

// ---- Queue ----------------------------------------------------------------

template <class T>
bool Queue<T>::expire_if_silent(Clock::time_point now) {
    if (!silence_limit_ || closed_ || !items_.empty()) return false;
    if (now < last_activity_ + *silence_limit_) return false;
    closed_ = true;
    silent_ = true;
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
        if (closed_) return std::nullopt;
        const auto now = Clock::now();
        if (expire_if_silent(now)) {
            lock.unlock();
            ready_.notify_all();
            unregister();
            return std::nullopt;
        }
        if (until && now >= *until) return std::nullopt;
        std::optional<Clock::time_point> deadline = until;
        if (silence_limit_) {
            const auto silent_at = last_activity_ + *silence_limit_;
            if (!deadline || silent_at < *deadline) deadline = silent_at;
        }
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
    if (cancel_frame_ && !cancel_sent_.exchange(true)) {
        if (auto core = core_.lock()) (void)core->send(cancel_frame_);
    }
    {
        std::lock_guard lock(mutex_);
        items_.clear();
        if (!closed_) {
            closed_ = true;
            reason_ = Error{"the stream was cancelled"};
        }
    }
    ready_.notify_all();
    if (auto core = core_.lock()) core->release(this);
}

}  // namespace detail

// ---- Stream ---------------------------------------------------------------

template <class T>
Stream<T>::Stream(Stream&& other) noexcept : queue_(std::move(other.queue_)) {}

template <class T>
Stream<T>& Stream<T>::operator=(Stream&& other) noexcept {
    if (this != &other) {
        if (queue_) queue_->cancel();
        queue_ = std::move(other.queue_);
    }
    return *this;
}

template <class T>
Stream<T>::~Stream() {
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
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (auto entry = queue_->wait(until)) {
        if (*entry) return std::move(**entry);
    }
    return std::nullopt;
}

template <class T>
Result<std::optional<T>> Stream<T>::try_next() {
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

// ---- Client ---------------------------------------------------------------

using detail::FrameSource;
using detail::notice_text;
using detail::Socket;
using detail::version_refusal;

Result<std::shared_ptr<Client>> Client::connect(std::string_view address, std::int32_t client_id,
                                                ConnectOptions options) {
    const auto deadline = std::chrono::steady_clock::now() + options.handshake_timeout;
    const auto timed_out = [&] {
        return Error{"the handshake with the gateway timed out after " +
                     std::to_string(options.handshake_timeout.count()) + " ms"};
    };

    auto socket = Socket::connect(address, deadline, options.reply_timeout);
    if (!socket) return std::unexpected(socket.error());
    if (auto sent = (*socket)->send_all(encode::handshake()); !sent) return std::unexpected(sent.error());

    FrameSource source(**socket);
    int server_version = 0;
    while (server_version == 0) {
        auto frame = source.next(deadline);
        if (!frame)
            return std::unexpected(frame.error().timed_out ? timed_out()
                                                           : Error{frame.error().message + " during the handshake"});
        std::vector<std::string_view> fields;
        split_fields(*frame, fields);
        // Some gateways send other messages before the version answer; those
        // carry an id, a version and at least two fields more.
        if (fields.size() >= 4) continue;
        const auto version = fields.size() == 2 ? detail::server_version_of(fields[0]) : std::nullopt;
        if (!version)
            return std::unexpected(Error{"the gateway answered the version exchange with " +
                                         detail::quoted_fields(fields) +
                                         " instead of a server version and a connection time"});
        server_version = *version;
    }

    if (auto sent = (*socket)->send_all(*encode::start_api(server_version, client_id)); !sent)
        return std::unexpected(sent.error());

    std::optional<std::int32_t> next_id;
    std::optional<std::vector<std::string>> accounts;
    std::string last_notice;
    while (!next_id || !accounts) {
        auto frame = source.next(deadline);
        if (!frame) {
            if (frame.error().timed_out) return std::unexpected(timed_out());
            std::string text = frame.error().message + " during the handshake";
            if (!last_notice.empty()) text += " (the gateway's last notice: " + last_notice + ")";
            return std::unexpected(Error{std::move(text)});
        }
        auto message = decode_message(*frame, server_version);
        if (!message) {
            if (message.error().message_id == in::kNextValidId || message.error().message_id == in::kManagedAccounts)
                return std::unexpected(Error{"could not decode the gateway's start-up " + message.error().text});
            continue;
        }
        if (auto* id = std::get_if<NextValidId>(&*message)) next_id = id->order_id;
        if (auto* list = std::get_if<ManagedAccounts>(&*message)) accounts = std::move(list->accounts);
        if (auto* notice = std::get_if<Notice>(&*message)) last_notice = notice_text(*notice);
    }

    auto core = std::make_shared<detail::Core>(std::move(*socket), std::move(source), server_version, options);
    core->start(*next_id);
    return std::shared_ptr<Client>(new Client(std::move(core)));
}

Client::~Client() {
    core_->stop();
}

int Client::server_version() const {
    return core_->server_version();
}

Result<std::vector<std::string>> Client::managed_accounts() {
    auto queue = core_->open<std::vector<std::string>>(
        true, encode::managed_accounts(), std::nullopt,
        [&](const auto& q) { core_->account_waiters_.push_back(q); });
    if (!queue) return std::unexpected(queue.error());
    if (auto entry = (*queue)->wait(std::nullopt)) {
        if (!*entry) return std::unexpected(entry->error());
        return std::move(**entry);
    }
    core_->remove(queue->get());
    // Silence is no answer, which lists no account; a lost connection is an error.
    if ((*queue)->went_silent()) return std::vector<std::string>();
    return std::unexpected((*queue)->end_reason());
}

Result<Stream<PositionItem>> Client::request_positions(std::string_view account) {
    const int v = core_->server_version();
    if (v < version::kPositions) return std::unexpected(Error{version_refusal("positions", version::kPositions, v)});
    detail::Queue<PositionItem>::Counts counts;
    if (!account.empty()) {
        counts = [account = std::string(account)](const PositionItem& item) {
            const auto* row = std::get_if<PositionRow>(&item);
            return !row || row->account == account;
        };
    }
    auto queue = core_->open<PositionItem>(
        true, encode::positions(), encode::cancel_positions(), [&](const auto& q) { core_->positions_.push_back(q); },
        &core_->positions_gate_, std::move(counts));
    if (!queue) return std::unexpected(queue.error());
    return Stream<PositionItem>(std::move(*queue));
}

Result<Stream<OpenOrderItem>> Client::request_all_open_orders() {
    // A notice is about an order or the connection, never this answer.
    auto counts = [](const OpenOrderItem& item) { return !std::holds_alternative<Notice>(item); };
    auto queue = core_->open<OpenOrderItem>(
        true, encode::all_open_orders(), std::nullopt, [&](const auto& q) { core_->open_orders_.push_back(q); },
        &core_->open_orders_gate_, counts);
    if (!queue) return std::unexpected(queue.error());
    return Stream<OpenOrderItem>(std::move(*queue));
}

Result<Stream<AccountSummaryItem>> Client::request_account_summary(std::string_view group, std::string_view tags,
                                                                   std::string_view account) {
    const int v = core_->server_version();
    if (v < version::kPositions)
        return std::unexpected(Error{version_refusal("account summaries", version::kPositions, v)});
    detail::Queue<AccountSummaryItem>::Counts counts;
    if (!account.empty()) {
        counts = [account = std::string(account)](const AccountSummaryItem& item) {
            const auto* row = std::get_if<AccountSummaryRow>(&item);
            return !row || row->account == account;
        };
    }
    const std::int32_t req_id = core_->next_request_id();
    auto queue = core_->open<AccountSummaryItem>(true, encode::account_summary(req_id, group, tags),
                                                 encode::cancel_account_summary(req_id),
                                                 [&](const auto& q) { core_->summaries_[req_id] = q; }, nullptr,
                                                 std::move(counts));
    if (!queue) return std::unexpected(queue.error());
    return Stream<AccountSummaryItem>(std::move(*queue));
}

Result<Stream<PnlUpdate>> Client::subscribe_pnl(std::string_view account, std::string_view model_code) {
    const int v = core_->server_version();
    if (v < version::kPnl) return std::unexpected(Error{version_refusal("P&L subscriptions", version::kPnl, v)});
    const std::int32_t req_id = core_->next_request_id();
    auto queue = core_->open<PnlUpdate>(false, encode::pnl(req_id, account, model_code), encode::cancel_pnl(req_id),
                                        [&](const auto& q) { core_->pnls_[req_id] = q; });
    if (!queue) return std::unexpected(queue.error());
    return Stream<PnlUpdate>(std::move(*queue));
}

Result<Stream<OrderUpdate>> Client::subscribe_order_updates() {
    auto queue = core_->open_quiet<OrderUpdate>([&](const auto& q) { core_->order_updates_.push_back(q); });
    if (!queue) return std::unexpected(queue.error());
    return Stream<OrderUpdate>(std::move(*queue));
}

std::int32_t Client::next_order_id() {
    return core_->next_order_id();
}

Result<void> Client::place_order(std::int32_t order_id, const Contract& contract, const Order& order) {
    const int v = core_->server_version();
    if (auto refusal = encode::place_order_refusal(v, order)) return std::unexpected(Error{std::move(*refusal)});
    return core_->send(encode::place_order(v, order_id, contract, order));
}

Result<Stream<CancelReply>> Client::cancel_order(std::int32_t order_id, std::string_view manual_cancel_time) {
    const int v = core_->server_version();
    if (v < version::kManualOrderTime && !manual_cancel_time.empty())
        return std::unexpected(Error{version_refusal("manual cancel times", version::kManualOrderTime, v)});
    auto queue = core_->open<CancelReply>(true, encode::cancel_order(v, order_id, manual_cancel_time), std::nullopt,
                                          [&](const auto& q) { core_->cancels_.emplace(order_id, q); });
    if (!queue) return std::unexpected(queue.error());
    return Stream<CancelReply>(std::move(*queue));
}

Result<std::optional<std::vector<ContractDescription>>> Client::matching_symbols(std::string_view pattern) {
    const int v = core_->server_version();
    if (v < version::kMatchingSymbols)
        return std::unexpected(Error{version_refusal("symbol searches", version::kMatchingSymbols, v)});
    const std::int32_t req_id = core_->next_request_id();
    auto queue = core_->open<detail::SymbolsAnswer>(true, encode::matching_symbols(req_id, pattern), std::nullopt,
                                                    [&](const auto& q) { core_->symbols_[req_id] = q; });
    if (!queue) return std::unexpected(queue.error());
    auto entry = (*queue)->wait(std::nullopt);
    core_->remove(queue->get());
    if (!entry) return std::optional<std::vector<ContractDescription>>();
    if (!*entry) return std::unexpected(entry->error());
    if (auto* notice = std::get_if<Notice>(&(*entry)->reply)) return std::unexpected(Error{notice_text(*notice)});
    return std::optional(std::get<std::vector<ContractDescription>>(std::move((*entry)->reply)));
}

Result<std::vector<ContractDetails>> Client::contract_details(const Contract& contract) {
    const int v = core_->server_version();
    const std::int32_t req_id = core_->next_request_id();
    auto queue = core_->open<detail::DetailsItem>(true, encode::contract_details(v, req_id, contract), std::nullopt,
                                                  [&](const auto& q) { core_->details_[req_id] = q; });
    if (!queue) return std::unexpected(queue.error());
    std::vector<ContractDetails> list;
    while (true) {
        auto entry = (*queue)->wait(std::nullopt);
        if (!entry) {
            core_->remove(queue->get());
            return std::unexpected(Error{"the contract details ended early: " + (*queue)->end_reason().message});
        }
        if (!*entry) {
            core_->remove(queue->get());
            return std::unexpected(entry->error());
        }
        if (auto* details = std::get_if<ContractDetails>(&**entry)) {
            list.push_back(std::move(*details));
        } else if (auto* notice = std::get_if<Notice>(&**entry)) {
            core_->remove(queue->get());
            return std::unexpected(Error{notice_text(*notice)});
        } else {
            core_->remove(queue->get());
            return list;
        }
    }
}

}  // namespace tws
