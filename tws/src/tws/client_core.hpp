#pragma once
// The client's shared core: the socket and its writer lock, the reader
// thread, and the routes by which every message reaches its stream.

#include "tws/client.hpp"
#include "tws/decoder.hpp"
#include "tws/encoder.hpp"
#include "tws/frame.hpp"
#include "tws/queue.hpp"
#include "tws/socket.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tws::detail {

// The answers of the requests whose results the client hands back whole.
struct SymbolsAnswer {
    std::variant<std::vector<ContractDescription>, Notice> reply;
};
struct DetailsEnd {};
using DetailsItem = std::variant<ContractDetails, Notice, DetailsEnd>;

// "error <code>: <message>"
std::string notice_text(const Notice& notice);

// How long a stream may wait for its answer.
enum class Wait {
    Forever,   // a subscription: as long as the connection lives
    Reply,     // a request: the silence limit
    Snapshot,  // a snapshot request: the silence limit and the answer limit
};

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

    void start(std::int32_t next_id);
    // Shuts the socket down so that the reader returns, then waits for it.
    void stop();

    std::int32_t next_order_id() { return next_order_id_.fetch_add(1); }
    std::int32_t next_request_id() { return next_request_id_.fetch_add(1); }

    // Writes one whole frame under the writer lock. A failed write leaves the
    // stream out of step, so it ends the connection.
    Result<void> send(const encode::Frame& frame);

    // One request of its kind at a time, for kinds whose answers carry no
    // request id: `holder` is the queue whose request is under way.
    struct Gate {
        const QueueBase* holder = nullptr;
    };

    // Opens a route and sends its request; the route exists before the
    // request leaves, so no reply can slip past. With a gate, waits until the
    // kind is free first.
    template <class T, class Register>
    Result<std::shared_ptr<Queue<T>>> open(Wait wait, encode::Frame request, encode::Frame cancel,
                                           Register&& add_route, Gate* gate = nullptr,
                                           typename Queue<T>::Counts counts = {}) {
        if (!request) return std::unexpected(Error{"a request field holds a NUL byte"});
        std::optional<std::chrono::milliseconds> limit;
        std::optional<std::chrono::milliseconds> answer_limit;
        if (wait != Wait::Forever) limit = options_.reply_timeout;
        if (wait == Wait::Snapshot) answer_limit = options_.snapshot_limit;
        std::shared_ptr<Queue<T>> queue;
        {
            std::unique_lock lock(routes_mutex_);
            if (gate) gate_free_.wait(lock, [&] { return lost_ || gate->holder == nullptr; });
            if (lost_) return std::unexpected(Error{"not connected: " + lost_reason_});
            // Made only now: the wait for the gate is not silence of the gateway.
            queue = std::make_shared<Queue<T>>(weak_from_this(), limit, std::move(cancel), std::move(counts),
                                               answer_limit);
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
        return open<T>(Wait::Forever, std::string(), std::nullopt, std::forward<Register>(add_route));
    }

    // Why the connection ended, when the gateway's side ended it.
    std::optional<std::string> gateway_loss();

    void remove(const QueueBase* queue);
    // The owner is done with the queue: its route goes and, if it held its
    // kind's gate, the next request of the kind may start.
    void release(const QueueBase* queue);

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
    // Request ids start far above the order ids a gateway hands out, so that a
    // notice (whose id may be either) is not taken for the wrong one.
    static constexpr std::int32_t kFirstRequestId = 0x40000000;
    // How long a failed write waits for the reader to say why the connection ended.
    static constexpr std::chrono::seconds loss_settle_time{2};

    std::string loss_reason();
    // The reason once a failed write or the reader has recorded it.
    std::string settled_loss_reason();
    // The first reason wins; it is recorded before the write side closes, so
    // every request refused afterwards names it. `by_gateway`: the connection
    // failed, rather than being released.
    void record_loss(std::string reason, bool by_gateway);

    void run();
    // After record_loss: every stream ends with the recorded reason.
    void close_routes();

    // Under the routes lock.
    void dispatch(Message&& message);
    void route(OtherMessage&&);
    void route(NextValidId&& m);
    void route(ManagedAccounts&& m);
    void route(PositionRow&& m);
    void route(PositionsEnd&&);
    void route(OpenOrder&& m);
    void route(OrderStatus&& m);
    void route(OpenOrdersEnd&&);
    void route(Notice&& m);
    void route(Execution&& m);
    void route(CommissionReport&& m);
    void route(SummaryRowMessage&& m);
    void route(SummaryEndMessage&& m);
    void route(PnlMessage&& m);
    void route(SymbolSamplesMessage&& m);
    void route(ContractDataMessage&& m);
    void route(ContractDataEndMessage&& m);
    // A request stream that the message belonged to ends with the error; the
    // order-update subscriptions report it and go on.
    void dispatch_failure(const DecodeFailure& failure);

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
    bool lost_by_gateway_ = false;
    std::string lost_reason_;
    std::condition_variable gate_free_;

    std::thread reader_;
};

}  // namespace tws::detail
