#pragma once
// The live side of the backend: three detached worker threads feeding one
// channel. The polling thread sends the current account's positions about
// every ten seconds and starts the order-update and P&L threads; the channel
// closes once all three have ended.

#include "ibkr/ibkr_broker.hpp"

#include "tws/client.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <unordered_map>

namespace tolvane::ibkr {

// What the connect opens for the live stream; running it consumes it.
struct IbkrStreamStarter {
    tws::Stream<tws::OrderUpdate> order_updates;
    tws::Stream<tws::PnlUpdate> pnl_updates;
    std::shared_ptr<IbkrBroker> broker;
    ShutdownFlag shutdown;
};

// Starts the polling thread. Fails only when that thread cannot be created.
Result<EventStream> start_ibkr_event_stream(IbkrStreamStarter starter);
EventStreamStarter make_ibkr_event_stream_starter(IbkrStreamStarter starter);

void position_polling_thread(Sender<BrokerEvent> sender, tws::Stream<tws::OrderUpdate> order_updates,
                             tws::Stream<tws::PnlUpdate> pnl_updates, std::shared_ptr<IbkrBroker> broker,
                             ShutdownFlag shutdown);
void order_stream_thread(Sender<BrokerEvent> sender, tws::Stream<tws::OrderUpdate> order_updates,
                         std::shared_ptr<IbkrBroker> broker, ShutdownFlag shutdown);
void pnl_stream_thread(Sender<BrokerEvent> sender, tws::Stream<tws::PnlUpdate> pnl_updates,
                       std::shared_ptr<IbkrBroker> broker);

// Polls the subscription without blocking until the flag is set or a send fails.
void run_order_update_stream(tws::Stream<tws::OrderUpdate> order_updates, const IbkrBroker& broker,
                             const Sender<BrokerEvent>& sender, const std::atomic<bool>& shutdown);

// The latest open order and status of every id seen; gives the order to send, if any.
class OrderUpdateTracker {
public:
    std::optional<Order> apply(tws::OrderUpdate update);

private:
    std::unordered_map<std::int32_t, tws::OpenOrder> open_orders_by_id_;
    std::unordered_map<std::int32_t, tws::OrderStatus> statuses_by_id_;
};

// The metrics of one P&L event: the summary's figures with the update's P&L.
AccountMetrics pnl_metrics(const std::optional<AccountMetrics>& summary, const tws::PnlUpdate& update);

}  // namespace tolvane::ibkr
