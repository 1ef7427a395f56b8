#pragma once
// IbkrBroker: the Interactive Brokers side of the broker interface, shared by
// the command line and the worker threads. Its three fields are reached apart:
// the shutdown flag without a lock, the client slot under a mutex, the current
// account under a reader/writer lock; no two locks are ever held together. A
// fourth lock, held only around a worker's send, lets disconnect wait it out.

#include "domain/broker.hpp"
#include "domain/timings.hpp"

#include "tws/client.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace tolvane::ibkr {

using ShutdownFlag = std::shared_ptr<std::atomic<bool>>;

// Any thread may call it. The worker threads call only client(), account(),
// timings(), shutdown() and send(); the command line calls the broker operations.
class IbkrBroker final : public Broker {
public:
    IbkrBroker(ShutdownFlag shutdown, std::shared_ptr<tws::Client> client, std::string account,
               const Timings& timings = Timings::standard());

    // A reference of the caller's own to the client, or "IBKR client disconnected".
    Result<std::shared_ptr<tws::Client>> client() const;
    // A copy of the current account id.
    std::string account() const;
    const ShutdownFlag& shutdown() const { return shutdown_; }
    const Timings& timings() const { return timings_; }
    // A worker's send: refused once disconnect has begun, and disconnect waits
    // for one under way, so that no event follows its return. False when refused
    // or the receiver is gone.
    bool send(const Sender<BrokerEvent>& sender, BrokerEvent event) const;

    Result<std::string> place_order(const std::string& symbol, const std::string& side, const std::string& order_type,
                                    double quantity, std::optional<double> limit_price,
                                    std::optional<double> stop_price, const std::string& time_in_force,
                                    const std::optional<std::string>& position_effect,
                                    const std::optional<std::string>& instrument_id) override;
    Result<std::string> cancel_order(const std::string& account_id, const std::string& order_id) override;
    Result<std::string> close_position(const std::string& position_code, const std::string& symbol) override;
    Result<std::vector<SymbolSuggestion>> search_symbols(const std::string& text) const override;
    Result<Instrument> instrument_details(const std::string& symbol) const override;
    Result<void> select_account(const std::string& account_id) override;
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
    Result<void> subscribe_depth(const std::vector<std::string>& add,
                                 const std::vector<std::string>& remove) override;
    Result<void> subscribe_time_and_sales(const std::vector<std::string>& add,
                                          const std::vector<std::string>& remove) override;
    Result<std::vector<Position>> fetch_positions() const override;
    Result<std::vector<Order>> fetch_open_orders() const override;
    std::string name() const override;
    Result<void> request_order_history(std::int64_t from, std::int64_t to) override;
    Result<void> issue_short_locate(const std::string& symbol, std::int64_t quantity) override;
    Result<void> accept_short_locate(const std::string& id) override;
    Result<void> decline_short_locate(const std::string& id) override;
    void disconnect() override;

private:
    ShutdownFlag shutdown_;
    mutable std::mutex send_mutex_;  // held only around one send, and by disconnect
    mutable std::mutex client_mutex_;
    std::shared_ptr<tws::Client> client_;  // emptied by disconnect
    mutable std::shared_mutex account_mutex_;
    std::string account_;  // changed by select_account
    Timings timings_;
};

Result<std::shared_ptr<tws::Client>> ibkr_client(const IbkrBroker& broker);

// The argument checks of place_order, made before anything else is touched.
struct OrderRequest {
    std::string action;      // BUY or SELL
    std::string order_type;  // MKT or LMT
    double quantity = 0;     // finite
    std::optional<double> limit_price;  // finite
    std::string tif;  // DAY, GTC or IOC
};
Result<OrderRequest> order_request(const std::string& side, const std::string& order_type, double quantity,
                                   std::optional<double> limit_price, const std::string& time_in_force);

// An order id as cancel_order reads it: optional sign, ASCII digits, in range.
std::optional<std::int32_t> parse_order_id(std::string_view text);

SymbolSuggestion suggestion_from_ibkr(const tws::ContractDescription& description);
Instrument instrument_from_ibkr(const tws::ContractDetails& details);

}  // namespace tolvane::ibkr
