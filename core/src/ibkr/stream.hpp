#pragma once
// The live side of the backend: three detached worker threads feeding one
// channel. The polling thread sends the current account's positions about
// every ten seconds and starts the order-update and P&L threads; the channel
// closes once all three have ended. Each ends within a poll pause of a
// disconnect, a dropped receiver or the loss of the gateway, which it then
// leaves as the stream's fault.

#include "ibkr/fetch.hpp"
#include "ibkr/ibkr_broker.hpp"

#include "tws/client.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace tolvane::ibkr {

// What the connect opens for the live stream; running it consumes it.
struct IbkrStreamStarter {
    tws::Stream<tws::OrderUpdate> order_updates;
    tws::Stream<tws::PnlUpdate> pnl_updates;
    std::string pnl_account;  // the account the P&L subscription was opened for
    std::shared_ptr<IbkrBroker> broker;
    ShutdownFlag shutdown;
};

// What the three workers share: where the stream's fault goes, and the mark
// the first to find the gateway gone leaves for the other two.
struct WorkerShare {
    std::shared_ptr<StreamEnd> end = std::make_shared<StreamEnd>();
    std::atomic<bool> gateway_gone{false};
};

// One worker's handles.
struct Worker {
    Sender<BrokerEvent> sender;
    std::shared_ptr<IbkrBroker> broker;
    ShutdownFlag shutdown;
    std::shared_ptr<WorkerShare> share;

    // Disconnect, a dropped receiver, or another worker found the gateway gone.
    bool should_stop() const;
    // Lets a request under way give up for the same reasons.
    Halt halt() const;
    bool send(BrokerEvent event) const { return broker->send(sender, std::move(event)); }
    // After a request or subscription ended: when the gateway went away (not
    // a disconnect), writes the stream's fault, marks it for the others and
    // says so.
    bool gateway_lost() const;
};

// Starts the polling thread. Fails only when that thread cannot be created.
Result<EventStream> start_ibkr_event_stream(IbkrStreamStarter starter);
EventStreamStarter make_ibkr_event_stream_starter(IbkrStreamStarter starter);

void position_polling_thread(Worker worker, tws::Stream<tws::OrderUpdate> order_updates,
                             tws::Stream<tws::PnlUpdate> pnl_updates, std::string pnl_account);
void order_stream_thread(Worker worker, tws::Stream<tws::OrderUpdate> order_updates);
void pnl_stream_thread(Worker worker, tws::Stream<tws::PnlUpdate> pnl_updates, std::string account);

// Polls the subscription without blocking until the worker should stop, a
// send fails or the gateway is gone.
void run_order_update_stream(tws::Stream<tws::OrderUpdate> order_updates, const Worker& worker);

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
