// The client's core: its writes, the reader thread, how each message reaches
// the streams waiting for it, and what a lost connection does to them.

#include "tws/client_core.hpp"

#include <algorithm>

namespace tws::detail {
namespace {

// Ends every stream in a route table with one reason and empties the table. The requires-check
// lets one template serve both the vectors of queues and the id-keyed maps, whose elements are
// pairs.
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

// Delivers an item to the single queue routed under the id. An id with no route (never opened,
// already closed or removed) drops the item without any error.
template <class Map, class Item>
void push_to(Map& map, std::int32_t id, Item&& item) {
    if (const auto found = map.find(id); found != map.end()) found->second->push(std::forward<Item>(item));
}
// Closes the queue under the id, normally for nullopt or with the given error, and erases the
// route, so later messages with that id reach nothing.
template <class Map>
void close_route(Map& map, std::int32_t id, const std::optional<Error>& reason) {
    if (const auto found = map.find(id); found != map.end()) {
        found->second->close(reason);
        map.erase(found);
    }
}
// The item is taken by const reference and copied into each queue, because every stream of the
// kind gets its own copy.
template <class Container, class Item>
void push_each(Container& queues, const Item& item) {
    for (auto& queue : queues) queue->push(item);
}
// The answer's last item: every stream of the kind is complete.
template <class Container, class Item>
void end_each(Container& queues, const Item& last) {
    for (auto& queue : queues) {
        queue->push(last);
        queue->close(std::nullopt);
    }
    queues.clear();
}

// The error goes into the stream as an item and also becomes the close reason, so a reader meets
// it whether it reads items or checks why the stream ended.
template <class Container>
void fail_each(Container& queues, const Error& error) {
    for (auto& queue : queues) {
        queue->push_error(error);
        queue->close(error);
    }
    queues.clear();
}
// Works on the id's whole range, so in the cancels multimap every waiter under one id fails; in a
// plain map the range holds at most one entry.
template <class Map>
void fail_route(Map& map, std::int32_t id, const Error& error) {
    const auto [first, last] = map.equal_range(id);
    for (auto it = first; it != last; ++it) {
        it->second->push_error(error);
        it->second->close(error);
    }
    map.erase(first, last);
}

}  // namespace

// Example: code 321 with message "x" gives "error 321: x".
std::string notice_text(const Notice& notice) {
    return "error " + std::to_string(notice.code) + ": " + notice.message;
}

// ---- Connection -----------------------------------------------------------

void Core::start(std::int32_t next_id) {
    // The id is stored before the reader starts, so a NextValidId arriving at once can only raise
    // it. The lambda's shared_ptr keeps the Core alive until run returns.
    next_order_id_.store(next_id);
    reader_ = std::thread([self = shared_from_this()] { self->run(); });
}

void Core::stop() {
    // Set before the shutdown, so when the reader's read then fails, run records it as a release
    // and not as a gateway loss.
    stopping_.store(true);
    socket_->shutdown();
    if (reader_.joinable()) {
        // Joining the calling thread itself throws std::system_error, so when stop runs on the
        // reader thread it detaches instead.
        if (reader_.get_id() == std::this_thread::get_id())
            reader_.detach();
        else
            reader_.join();
    }
    // If the reader has already recorded a loss this call changes nothing and that reason stands.
    record_loss("the client was released", false);
    {
        std::lock_guard lock(write_mutex_);
        // Set only after record_loss, so a send refused from here on always has a recorded reason
        // to name.
        write_closed_ = true;
    }
    close_routes();
}

Result<void> Core::send(const encode::Frame& frame) {
    if (!frame) return std::unexpected(Error{"a request field holds a NUL byte"});
    std::optional<std::string> write_failure;
    {
        std::lock_guard lock(write_mutex_);
        if (write_closed_) return std::unexpected(Error{"not connected: " + settled_loss_reason()});
        // The whole frame is written under write_mutex_, so frames from concurrent senders never
        // interleave on the socket.
        if (auto sent = socket_->send_all(*frame); !sent) {
            write_failure = "connection to the gateway lost: " + sent.error().message;
            // Closing the write side under the lock stops any other sender from writing after a
            // frame that may have gone out only in part.
            write_closed_ = true;
        }
    }
    if (write_failure) {
        // A write fails because the gateway has gone, and the reader learns
        // how (its close or reset) at the same moment: that is the reason to
        // give. The write's own error stands only if the reader says nothing.
        {
            std::unique_lock lock(routes_mutex_);
            // Waits at most loss_settle_time for the reader to record its reason; on timeout
            // record_loss below stores the write's own error instead.
            gate_free_.wait_for(lock, loss_settle_time, [&] { return lost_; });
        }
        record_loss(std::move(*write_failure), true);
        // Shutting the socket wakes the reader, which is blocked on it, so it records nothing new
        // and exits.
        socket_->shutdown();
        close_routes();
        return std::unexpected(Error{loss_reason()});
    }
    return {};
}

std::string Core::loss_reason() {
    std::lock_guard lock(routes_mutex_);
    // The fallback text applies while no reason has been recorded yet.
    return lost_reason_.empty() ? std::string("the connection is closed") : lost_reason_;
}

std::string Core::settled_loss_reason() {
    std::unique_lock lock(routes_mutex_);
    gate_free_.wait_for(lock, loss_settle_time, [&] { return lost_; });
    return lost_reason_.empty() ? std::string("the connection is closed") : lost_reason_;
}

std::optional<std::string> Core::gateway_loss() {
    std::lock_guard lock(routes_mutex_);
    // Returns nullopt both while connected and after a release by stop().
    if (!lost_by_gateway_) return std::nullopt;
    return lost_reason_;
}

void Core::record_loss(std::string reason, bool by_gateway) {
    std::lock_guard lock(routes_mutex_);
    // The first caller wins: a later call keeps the earlier reason and its by_gateway flag.
    if (lost_) return;
    lost_ = true;
    lost_by_gateway_ = by_gateway;
    lost_reason_ = std::move(reason);
    // Wakes settled_loss_reason, the wait in send and gated open() calls, all of which wait for
    // lost_.
    gate_free_.notify_all();
}

void Core::run() {
    while (true) {
        // Blocks with no time limit; a failed read is the only way out of this loop.
        auto frame = source_.next(std::nullopt);
        if (!frame) {
            const bool released = stopping_.load();
            record_loss(released ? std::string("the client was released")
                                 : "connection to the gateway lost: " + frame.error().message,
                        !released);
            {
                std::lock_guard lock(write_mutex_);
                write_closed_ = true;
            }
            // The socket is shut also when the gateway ended the connection, so blocked or later
            // writes fail at once.
            socket_->shutdown();
            close_routes();
            return;
        }
        // Decoding runs outside the routes lock; only dispatch holds it, so opening or releasing a
        // route waits only for the routing itself.
        auto message = decode_message(*frame, server_version_);
        std::lock_guard lock(routes_mutex_);
        if (message)
            dispatch(std::move(*message));
        else
            dispatch_failure(message.error());
    }
}

// ---- Routes ---------------------------------------------------------------

void Core::remove(const QueueBase* queue) {
    // remove takes routes_mutex_ itself, which is why release locks again after calling it instead
    // of holding the lock across the call.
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

void Core::release(const QueueBase* queue) {
    remove(queue);
    std::lock_guard lock(routes_mutex_);
    // A gate is freed only when this queue holds it; freeing it wakes the open() calls waiting for
    // that kind.
    for (Gate* gate : {&positions_gate_, &open_orders_gate_}) {
        if (gate->holder == queue) {
            gate->holder = nullptr;
            gate_free_.notify_all();
        }
    }
}

void Core::close_routes() {
    std::lock_guard lock(routes_mutex_);
    // Every stream ends with an error carrying the recorded reason, also on a release, so a
    // consumer can tell a lost route from a finished answer.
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
    // Wakes gated open() calls so that they see lost_ and fail.
    gate_free_.notify_all();
}

void Core::dispatch(Message&& message) {
    // std::visit picks the route overload matching the message's alternative.
    std::visit([this](auto&& m) { route(std::move(m)); }, std::move(message));
}

// Messages of kinds no stream asks for are dropped here.
void Core::route(OtherMessage&&) {}

void Core::route(NextValidId&& m) {
    // Never step back: ids already handed out stay used.
    std::int32_t current = next_order_id_.load();
    // A compare-exchange loop that only raises the id. Example: with current 7, a message of 5
    // stops at once; a message of 12 stores 12 unless another thread moved current first, in which
    // case compare_exchange_weak reloads it and the test runs again.
    while (m.order_id > current && !next_order_id_.compare_exchange_weak(current, m.order_id)) {
    }
}

// One accounts message answers and ends every waiting request at once.
void Core::route(ManagedAccounts&& m) { end_each(account_waiters_, m.accounts); }

void Core::route(PositionRow&& m) { push_each(positions_, PositionItem(std::move(m))); }

void Core::route(PositionsEnd&&) { end_each(positions_, PositionItem(PositionsEnd{})); }

void Core::route(OpenOrder&& m) {
    // A copy goes to order updates before the move into open orders, since both kinds of stream
    // want the order.
    push_each(order_updates_, OrderUpdate(m));
    push_each(open_orders_, OpenOrderItem(std::move(m)));
}

void Core::route(OrderStatus&& m) {
    push_each(order_updates_, OrderUpdate(m));
    push_each(open_orders_, OpenOrderItem(m));
    const auto [first, last] = cancels_.equal_range(m.order_id);
    // Every cancel waiter for the order gets the status; the routes are kept.
    for (auto it = first; it != last; ++it) it->second->push(CancelReply(m));
}

void Core::route(OpenOrdersEnd&&) { end_each(open_orders_, OpenOrderItem(OpenOrdersEnd{})); }

void Core::route(Notice&& m) {
    push_each(order_updates_, OrderUpdate(m));
    push_each(open_orders_, OpenOrderItem(m));
    if (m.id == -1) {
        // Positions and open orders carry no id, so an error answer to them
        // names none; status notices (data-farm connections and the like) are
        // no answer.
        const bool status_notice = m.code >= 2100 && m.code <= 2199;
        // The notice has already reached order updates and open-orders streams above.
        if (status_notice) return;
        const std::string text = notice_text(m);
        // The text reaches every id-less stream as a note, and none of them is closed here.
        for (auto& queue : positions_) queue->note(text);
        for (auto& queue : open_orders_) queue->note(text);
        for (auto& entry : summaries_) entry.second->note(text);
        return;
    }
    const auto [first, last] = cancels_.equal_range(m.id);
    // Cancel routes get the notice and likewise stay open.
    for (auto it = first; it != last; ++it) it->second->push(CancelReply(m));
    // An error answer ends the request it names, and is why it ended.
    close_route(summaries_, m.id, Error{notice_text(m)});
    close_route(pnls_, m.id, Error{notice_text(m)});
    // Symbols and details requests take the notice as their answer and end normally, not with an
    // error.
    if (symbols_.contains(m.id)) {
        push_to(symbols_, m.id, SymbolsAnswer{m});
        close_route(symbols_, m.id, std::nullopt);
    }
    if (details_.contains(m.id)) {
        push_to(details_, m.id, DetailsItem(m));
        close_route(details_, m.id, std::nullopt);
    }
}

void Core::route(Execution&& m) { push_each(order_updates_, OrderUpdate(std::move(m))); }
void Core::route(CommissionReport&& m) { push_each(order_updates_, OrderUpdate(std::move(m))); }

// A row whose id has no route is dropped.
void Core::route(SummaryRowMessage&& m) { push_to(summaries_, m.req_id, AccountSummaryItem(std::move(m.row))); }

void Core::route(SummaryEndMessage&& m) {
    push_to(summaries_, m.req_id, AccountSummaryItem(AccountSummaryEnd{}));
    close_route(summaries_, m.req_id, std::nullopt);
}

// The PnL stream stays open; only a notice or a decode failure with its id ends it.
void Core::route(PnlMessage&& m) { push_to(pnls_, m.req_id, m.update); }

void Core::route(SymbolSamplesMessage&& m) {
    push_to(symbols_, m.req_id, SymbolsAnswer{std::move(m.descriptions)});
    close_route(symbols_, m.req_id, std::nullopt);
}

void Core::route(ContractDataMessage&& m) { push_to(details_, m.req_id, DetailsItem(std::move(m.details))); }

void Core::route(ContractDataEndMessage&& m) {
    push_to(details_, m.req_id, DetailsItem(DetailsEnd{}));
    close_route(details_, m.req_id, std::nullopt);
}

void Core::dispatch_failure(const DecodeFailure& failure) {
    const Error error{"could not decode " + failure.text};
    const auto id = failure.message_id;
    // The message id picks the streams the bad message could have belonged to. Order-update
    // streams get the error but stay open.
    if (id == in::kOrderStatus || id == in::kError || id == in::kOpenOrder || id == in::kExecutionData ||
        id == in::kCommissionReport) {
        for (auto& queue : order_updates_) queue->push_error(error);
    }
    if (id == in::kOrderStatus || id == in::kError || id == in::kOpenOrder || id == in::kOpenOrderEnd)
        fail_each(open_orders_, error);
    if (id == in::kPosition || id == in::kPositionEnd) fail_each(positions_, error);
    if (id == in::kManagedAccounts) fail_each(account_waiters_, error);
    // Without a readable target id no id-keyed route can be chosen, so they are left untouched.
    if (!failure.target_id) return;
    const std::int32_t target = *failure.target_id;
    // An error message can name any request's id, so its failure is tried on every id-keyed table.
    if (id == in::kAccountSummary || id == in::kAccountSummaryEnd || id == in::kError)
        fail_route(summaries_, target, error);
    if (id == in::kPnl || id == in::kError) fail_route(pnls_, target, error);
    if (id == in::kSymbolSamples || id == in::kError) fail_route(symbols_, target, error);
    if (id == in::kContractData || id == in::kContractDataEnd || id == in::kError)
        fail_route(details_, target, error);
    if (id == in::kOrderStatus || id == in::kError) fail_route(cancels_, target, error);
}

}  // namespace tws::detail
