/*
 * Runs the live event stream on three threads that share one Worker's handles.
 * start_ibkr_event_stream makes the channel and the WorkerShare, then starts the polling thread.
 * That thread detaches the order and P&L threads and then polls positions itself. Each loop checks
 * should_stop: the shutdown flag, the shared gateway_gone mark, or a dropped receiver. Each
 * borrows the client through ibkr_client only for a request and resets it right after. The first
 * worker whose request or subscription ends with the gateway gone records the fault in the shared
 * StreamEnd and sets the mark that stops the other two.
 */
#include "ibkr/stream.hpp"

#include "domain/diagnostics.hpp"
#include "ibkr/convert.hpp"
#include "ibkr/fetch.hpp"

#include <system_error>
#include <thread>
#include <utility>
#include <variant>

namespace tolvane::ibkr {
namespace {

// Starts `body` detached; false, with the line printed, when no thread can be made.
template <class... Args>
bool spawn_detached(void (*body)(Args...), std::decay_t<Args>... args) {
    // std::thread's constructor throws system_error when no thread can be started; that is turned
    // into false here.
    try {
        std::thread(body, std::move(args)...).detach();
        return true;
    } catch (const std::system_error&) {
        diagnostic_line("failed to spawn thread");
        return false;
    }
}

// The pauses between two polls; false once the worker should stop.
bool wait_for_next_poll(const Worker& worker) {
    const Timings& timings = worker.broker->timings();
    // The stop check runs once per pause, so with 10 pauses of 1 s a poll comes about every 10 s
    // and a stop is noticed within 1 s.
    for (int i = 0; i < timings.ibkr_poll_pauses; ++i) {
        if (worker.should_stop()) return false;
        std::this_thread::sleep_for(timings.ibkr_poll_pause);
    }
    // Checked again after the last sleep, so a stop raised during it sends no further request.
    return !worker.should_stop();
}

void poll_positions(const Worker& worker) {
    // The wait comes first: the connect's snapshot already holds the initial positions.
    while (wait_for_next_poll(worker)) {
        auto client = ibkr_client(*worker.broker);
        if (!client) return;
        // Read each round, so the broker's current account is followed if it changes.
        std::string account = worker.broker->account();
        auto positions = whole_answer(ask_positions(**client, account, worker.halt()));
        // Releases the borrowed client right after the request, so it is not held while sending or
        // waiting.
        client->reset();
        // A stop raised during the request discards its result, even a successful one.
        if (worker.should_stop()) return;
        if (!positions) {
            // When the gateway is gone the fault is already recorded and the thread ends; other
            // failures are retried at the next poll.
            if (worker.gateway_lost()) return;
            // No event: an empty list would read as an account without positions.
            diagnostic_line("[ibkr] failed to fetch positions: " + positions.error());
            continue;
        }
        // send returning false ends polling, which is what ends the polling thread.
        if (!worker.send(event::Positions{std::move(account), std::move(*positions)})) return;
    }
}

}  // namespace

// Without a summary only the three P&L fields are set and the rest keep AccountMetrics' defaults;
// a missing realized P&L counts as 0.
AccountMetrics pnl_metrics(const std::optional<AccountMetrics>& summary, const tws::PnlUpdate& update) {
    AccountMetrics metrics;
    if (summary) {
        metrics.availableFunds = summary->availableFunds;
        metrics.equity = summary->equity;
        metrics.initialMargin = summary->initialMargin;
        metrics.maintenanceMargin = summary->maintenanceMargin;
        metrics.netLiquidation = summary->netLiquidation;
        metrics.cashWithoutLoan = summary->cashWithoutLoan;
        metrics.stockBuyingPower = summary->stockBuyingPower;
    }
    metrics.openPl = update.unrealized_pnl;
    metrics.dayClosedPl = update.realized_pnl.value_or(0.0);
    metrics.dayNetPl = update.daily_pnl;
    return metrics;
}

// Both maps keep the latest entry per id, and entries are not removed. If a status for id 7
// arrives first, nothing is sent. The later open order for 7 then yields an order carrying that
// status, and each further status for 7 yields the order again.
std::optional<Order> OrderUpdateTracker::apply(tws::OrderUpdate update) {
    if (auto* status = std::get_if<tws::OrderStatus>(&update)) {
        const std::int32_t id = status->order_id;
        const auto& stored = statuses_by_id_.insert_or_assign(id, std::move(*status)).first->second;
        const auto open_order = open_orders_by_id_.find(id);
        if (open_order == open_orders_by_id_.end()) return std::nullopt;
        return order_from_ibkr(open_order->second, &stored);
    }
    if (auto* open_order = std::get_if<tws::OpenOrder>(&update)) {
        const std::int32_t id = open_order->order_id;
        const auto& stored = open_orders_by_id_.insert_or_assign(id, std::move(*open_order)).first->second;
        const auto status = statuses_by_id_.find(id);
        return order_from_ibkr(stored, status == statuses_by_id_.end() ? nullptr : &status->second);
    }
    return std::nullopt;  // notices, executions and commission reports
}

bool Worker::should_stop() const {
    // gateway_gone covers the case where another worker found the gateway lost.
    return shutdown->load() || share->gateway_gone.load() || !sender.receiver_alive();
}

Halt Worker::halt() const {
    // The Halt captures this, so it must not outlive the Worker; each use here stays within the
    // worker's own frame.
    return Halt{[this] { return should_stop(); }, broker->timings().ibkr_idle_pause};
}

bool Worker::gateway_lost() const {
    // After a disconnect the connection is expected to end, so no fault is recorded.
    if (shutdown->load()) return false;  // disconnect ends the streams, not the gateway
    auto client = ibkr_client(*broker);
    if (!client) return false;
    auto reason = (*client)->connection_lost();
    if (!reason) return false;
    // The fault is written before the mark, so a worker that stops on the mark can already find it
    // in StreamEnd.
    share->end->set_fault(std::move(*reason));
    share->gateway_gone.store(true);
    return true;
}

void run_order_update_stream(tws::Stream<tws::OrderUpdate> order_updates, const Worker& worker) {
    OrderUpdateTracker tracker;
    const auto idle = worker.broker->timings().ibkr_idle_pause;
    while (!worker.should_stop()) {
        // An empty outer result means the subscription ended; an empty inner one means nothing was
        // waiting or the message would not decode.
        auto received = order_updates.try_next();
        // An ended subscription without a lost gateway falls through to the idle sleep, and
        // should_stop decides at the top of the loop.
        if (!received && worker.gateway_lost()) return;
        if (!received || !*received) {
            // Nothing waiting, or one message that could not be decoded: look again shortly.
            std::this_thread::sleep_for(idle);
            continue;
        }
        std::string account = worker.broker->account();
        auto order = tracker.apply(std::move(**received));
        // A status whose open order has not been seen yields nothing yet.
        if (!order) continue;
        std::vector<Order> orders;
        orders.push_back(std::move(*order));
        // Each changed order is sent on its own, as a one-element Orders event.
        if (!worker.send(event::Orders{std::move(account), std::move(orders)})) return;
    }
}

void order_stream_thread(Worker worker, tws::Stream<tws::OrderUpdate> order_updates) {
    try {
        run_order_update_stream(std::move(order_updates), worker);
        diagnostic_line("[ibkr] order stream thread exited");
    } catch (...) {
        // A broken invariant here ends this thread only.
    }
}

void pnl_stream_thread(Worker worker, tws::Stream<tws::PnlUpdate> pnl_updates, std::string account) {
    try {
        const auto idle = worker.broker->timings().ibkr_idle_pause;
        while (!worker.should_stop()) {
            // next_for gives nothing on either a timeout or an ended subscription; try_next tells
            // the two apart.
            std::optional<tws::PnlUpdate> update = pnl_updates.next_for(idle);
            if (!update) {
                auto waiting = pnl_updates.try_next();
                if (!waiting) {
                    // Whether or not the gateway is found lost, an ended subscription stops this
                    // thread.
                    worker.gateway_lost();
                    break;
                }
                if (!*waiting) continue;
                update = std::move(*waiting);
            }
            auto client = ibkr_client(*worker.broker);
            if (!client) break;
            // A fresh summary is fetched for each P&L update. If it fails, the event still goes
            // out with only the P&L fields.
            auto summary = fetch_account_summary(**client, account, worker.halt());
            client->reset();
            if (worker.should_stop()) break;
            if (!worker.send(event::MetricsUpdate{pnl_metrics(summary, *update), account})) break;
        }
        // Reached on every loop exit, including a failed send, so the P&L subscription is
        // cancelled before the thread ends.
        pnl_updates.cancel();
        diagnostic_line("[ibkr] P&L stream thread exited");
    } catch (...) {
        // A broken invariant here ends this thread only.
    }
}

void position_polling_thread(Worker worker, tws::Stream<tws::OrderUpdate> order_updates,
                             tws::Stream<tws::PnlUpdate> pnl_updates, std::string pnl_account) {
    try {
        // The streams are moved into spawn_detached's parameters, so a stream whose thread fails
        // to start is dropped there. If only the P&L thread fails, the order thread keeps running.
        if (!spawn_detached(order_stream_thread, worker, std::move(order_updates))) return;
        if (!spawn_detached(pnl_stream_thread, worker, std::move(pnl_updates), std::move(pnl_account))) return;
        // Position polling runs on this thread, so its end is the end of the thread held by
        // EventStream.
        poll_positions(worker);
        diagnostic_line("[ibkr] position polling thread exited");
    } catch (...) {
        // A broken invariant here ends this thread only.
    }
}

Result<EventStream> start_ibkr_event_stream(IbkrStreamStarter starter) {
    auto [sender, receiver] = make_channel<BrokerEvent>();
    auto share = std::make_shared<WorkerShare>();
    // Kept apart because share is moved into the worker; the EventStream reads the fault through
    // this copy.
    std::shared_ptr<StreamEnd> end = share->end;
    Worker worker{std::move(sender), std::move(starter.broker), std::move(starter.shutdown), std::move(share)};
    try {
        // Only this thread is handed to the EventStream; the other two are detached from inside
        // it.
        std::thread polling(position_polling_thread, std::move(worker), std::move(starter.order_updates),
                            std::move(starter.pnl_updates), std::move(starter.pnl_account));
        return EventStream{std::move(receiver), std::move(polling), std::move(end)};
    } catch (const std::system_error&) {
        return std::unexpected(BrokerError::internal("failed to spawn thread"));
    }
}

EventStreamStarter make_ibkr_event_stream_starter(IbkrStreamStarter starter) {
    // The optional lets a second call find the starter already used; mutable allows the reset
    // below.
    return [starter = std::optional<IbkrStreamStarter>(std::move(starter))]() mutable -> Result<EventStream> {
        if (!starter) {
            // Run a second time: nothing left to start, so the channel is closed at once.
            auto [sender, receiver] = make_channel<BrokerEvent>();
            return EventStream{std::move(receiver), std::thread()};
        }
        IbkrStreamStarter taken = std::move(*starter);
        // Reset after the move, so any later call takes the already-used branch.
        starter.reset();
        return start_ibkr_event_stream(std::move(taken));
    };
}

}  // namespace tolvane::ibkr
