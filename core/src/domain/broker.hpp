#pragma once
// The broker interface, the connection a connect returns, and the stream starter.
// The starter is a one-shot operation that starts a backend's live event stream.

#include "domain/channel.hpp"
#include "domain/error.hpp"
#include "domain/events.hpp"
#include "domain/records.hpp"
#include "domain/state.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane {

// Operations that change something, on the server or in the broker, are not
// const; only pure reads are. Any thread may call any operation: each backend
// guards what its operations change with its own locks. The IBKR worker
// threads share their broker but call none of these, only IbkrBroker's own
// accessors of the client and the current account.
class Broker {
public:
    virtual ~Broker() = default;

    virtual Result<std::string> place_order(const std::string& symbol, const std::string& side,
                                            const std::string& order_type, double quantity,
                                            std::optional<double> limit_price, std::optional<double> stop_price,
                                            const std::string& time_in_force,
                                            const std::optional<std::string>& position_effect,
                                            const std::optional<std::string>& instrument_id) = 0;
    virtual Result<std::string> cancel_order(const std::string& account_id, const std::string& order_chain_id) = 0;
    virtual Result<std::string> close_position(const std::string& position_code, const std::string& symbol) = 0;
    virtual Result<std::vector<SymbolSuggestion>> search_symbols(const std::string& text) const = 0;
    virtual Result<Instrument> instrument_details(const std::string& symbol) const = 0;
    virtual Result<void> select_account(const std::string& account_id) = 0;
    virtual Result<void> subscribe_quotes(const std::vector<std::string>& symbols) = 0;
    virtual Result<void> subscribe_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove) = 0;
    virtual Result<void> subscribe_time_and_sales(const std::vector<std::string>& add,
                                                  const std::vector<std::string>& remove) = 0;
    virtual Result<std::vector<Position>> fetch_positions() const = 0;
    virtual Result<std::vector<Order>> fetch_open_orders() const = 0;
    virtual std::string name() const = 0;
    // Asks for the orders of [from, to] (epoch milliseconds); they arrive on the event stream.
    virtual Result<void> request_order_history(std::int64_t from, std::int64_t to) = 0;
    virtual Result<void> issue_short_locate(const std::string& symbol, std::int64_t quantity) = 0;
    virtual Result<void> accept_short_locate(const std::string& id) = 0;
    virtual Result<void> decline_short_locate(const std::string& id) = 0;
    virtual void disconnect() = 0;
};

// Why a started stream ended. A feeder that ends on a fault writes the reason
// before it lets go of its sender, so a receiver that has seen the channel
// closed reads the final word. No reason: closed by the peer or by us.
class StreamEnd {
public:
    // The first fault is the one that ended the stream; later ones are kept out.
    void set_fault(std::string reason) {
        std::lock_guard lock(mutex_);
        if (!fault_) fault_ = std::move(reason);
    }
    std::optional<std::string> fault() const {
        std::lock_guard lock(mutex_);
        return fault_;
    }

    // A message that arrived but could not be read, so gave no event: its type
    // and the reader's reason.
    struct Unreadable {
        std::string type;
        std::string reason;
    };
    void note_unreadable(std::string type, std::string reason) {
        std::lock_guard lock(mutex_);
        unreadable_.push_back({std::move(type), std::move(reason)});
    }
    // Those noted since the last call, oldest first.
    std::vector<Unreadable> take_unreadable() {
        std::lock_guard lock(mutex_);
        return std::exchange(unreadable_, {});
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> fault_;
    std::vector<Unreadable> unreadable_;
};

// What a started stream hands back: the receiving end, the feeding thread and
// where the feeder leaves the reason it ended.
// The caller may detach the thread; it ends at its next failed send.
struct EventStream {
    Receiver<BrokerEvent> receiver;
    std::thread feeder;
    std::shared_ptr<StreamEnd> end = std::make_shared<StreamEnd>();
};

using EventStreamStarter = std::move_only_function<Result<EventStream>()>;

struct BrokerConnection {
    BrokerState state;
    std::shared_ptr<Broker> broker;
    EventStreamStarter stream_starter;
};

}  // namespace tolvane
