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
    try {
        std::thread(body, std::move(args)...).detach();
        return true;
    } catch (const std::system_error&) {
        diagnostic_line("failed to spawn thread");
        return false;
    }
}

// The ten one-second pauses between polls; false once the flag is set.
bool wait_for_next_poll(const IbkrBroker& broker, const std::atomic<bool>& shutdown) {
    const Timings& timings = broker.timings();
    for (int i = 0; i < timings.ibkr_poll_pauses; ++i) {
        if (shutdown.load()) return false;
        std::this_thread::sleep_for(timings.ibkr_poll_pause);
    }
    return true;
}

void poll_positions(const Sender<BrokerEvent>& sender, const IbkrBroker& broker, const std::atomic<bool>& shutdown) {
    while (wait_for_next_poll(broker, shutdown)) {
        auto client = ibkr_client(broker);
        if (!client) return;
        std::string account = broker.account();
        auto positions = fetch_ibkr_positions(**client, account);
        if (!sender.send(event::Positions{std::move(account), std::move(positions)})) return;
    }
}

}  // namespace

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

void run_order_update_stream(tws::Stream<tws::OrderUpdate> order_updates, const IbkrBroker& broker,
                             const Sender<BrokerEvent>& sender, const std::atomic<bool>& shutdown) {
    OrderUpdateTracker tracker;
    while (!shutdown.load()) {
        auto received = order_updates.try_next();
        if (!received || !*received) {
            // Nothing waiting, or the subscription has failed: look again shortly.
            std::this_thread::sleep_for(broker.timings().ibkr_idle_pause);
            continue;
        }
        std::string account = broker.account();
        auto order = tracker.apply(std::move(**received));
        if (!order) continue;
        std::vector<Order> orders;
        orders.push_back(std::move(*order));
        if (!sender.send(event::Orders{std::move(account), std::move(orders)})) return;
    }
}

void order_stream_thread(Sender<BrokerEvent> sender, tws::Stream<tws::OrderUpdate> order_updates,
                         std::shared_ptr<IbkrBroker> broker, ShutdownFlag shutdown) {
    try {
        run_order_update_stream(std::move(order_updates), *broker, sender, *shutdown);
        diagnostic_line("[ibkr] order stream thread exited");
    } catch (...) {
        // A broken invariant here ends this thread only.
    }
}

void pnl_stream_thread(Sender<BrokerEvent> sender, tws::Stream<tws::PnlUpdate> pnl_updates,
                       std::shared_ptr<IbkrBroker> broker) {
    try {
        // Read once: the subscription belongs to the account of the connect.
        const std::string account = broker->account();
        while (auto update = pnl_updates.next()) {
            auto client = ibkr_client(*broker);
            if (!client) break;
            auto summary = fetch_account_summary(**client, account);
            client->reset();
            if (!sender.send(event::MetricsUpdate{pnl_metrics(summary, *update), account})) break;
        }
        pnl_updates.cancel();
        diagnostic_line("[ibkr] P&L stream thread exited");
    } catch (...) {
        // A broken invariant here ends this thread only.
    }
}

void position_polling_thread(Sender<BrokerEvent> sender, tws::Stream<tws::OrderUpdate> order_updates,
                             tws::Stream<tws::PnlUpdate> pnl_updates, std::shared_ptr<IbkrBroker> broker,
                             ShutdownFlag shutdown) {
    try {
        if (!spawn_detached(order_stream_thread, sender, std::move(order_updates), broker, shutdown)) return;
        if (!spawn_detached(pnl_stream_thread, sender, std::move(pnl_updates), broker)) return;
        poll_positions(sender, *broker, *shutdown);
        diagnostic_line("[ibkr] position polling thread exited");
    } catch (...) {
        // A broken invariant here ends this thread only.
    }
}

Result<EventStream> start_ibkr_event_stream(IbkrStreamStarter starter) {
    auto [sender, receiver] = make_channel<BrokerEvent>();
    try {
        std::thread polling(position_polling_thread, std::move(sender), std::move(starter.order_updates),
                            std::move(starter.pnl_updates), std::move(starter.broker), std::move(starter.shutdown));
        return EventStream{std::move(receiver), std::move(polling)};
    } catch (const std::system_error&) {
        return std::unexpected(BrokerError::internal("failed to spawn thread"));
    }
}

EventStreamStarter make_ibkr_event_stream_starter(IbkrStreamStarter starter) {
    return [starter = std::optional<IbkrStreamStarter>(std::move(starter))]() mutable -> Result<EventStream> {
        if (!starter) {
            // Run a second time: nothing left to start, so the channel is closed at once.
            auto [sender, receiver] = make_channel<BrokerEvent>();
            return EventStream{std::move(receiver), std::thread()};
        }
        IbkrStreamStarter taken = std::move(*starter);
        starter.reset();
        return start_ibkr_event_stream(std::move(taken));
    };
}

}  // namespace tolvane::ibkr
