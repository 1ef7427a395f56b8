/*
 * Carries out the broker operations for Interactive Brokers over a tws::Client held in a shared
 * slot. Order placement first checks its arguments through order_request, then builds a
 * SMART-routed US stock order under a fresh id from the client; cancellation waits, within the
 * configured bound, for a final status on the cancel's reply stream. Position and order fetches
 * take whole answers from the fetch readings for the current account. disconnect raises the
 * shutdown flag, waits out any send under way and empties the client slot, so operations that
 * begin after it fail with the disconnected error.
 */
#include "ibkr/ibkr_broker.hpp"

#include "domain/diagnostics.hpp"
#include "ibkr/convert.hpp"
#include "ibkr/fetch.hpp"
#include "text/number_parse.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <variant>

namespace tolvane::ibkr {
namespace {

using Clock = std::chrono::steady_clock;

// Every contract built here is a stock routed through SMART in US dollars; only the symbol varies,
// both for placing orders and for looking up details.
tws::Contract stock_contract(const std::string& symbol) {
    tws::Contract contract;
    contract.symbol = symbol;
    contract.sec_type = "STK";
    contract.exchange = "SMART";
    contract.currency = "USD";
    return contract;
}

bool is_final_cancel(const tws::CancelReply& reply) {
    // Notices and other statuses give false, so the cancel loop keeps waiting.
    const auto* status = std::get_if<tws::OrderStatus>(&reply);
    return status && (status->status == "Cancelled" || status->status == "ApiCancelled");
}

std::string duration_text(std::chrono::milliseconds wait) {
    // Whole seconds print as seconds: 3000 ms gives "3 s", 1500 ms gives "1500 ms".
    if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
    return std::to_string(wait.count()) + " ms";
}

Result<void> short_locate_unsupported() { return std::unexpected(BrokerError::http("Short locate not supported")); }

}  // namespace

IbkrBroker::IbkrBroker(ShutdownFlag shutdown, std::shared_ptr<tws::Client> client, std::string account,
                       const Timings& timings)
    : shutdown_(std::move(shutdown)), client_(std::move(client)), account_(std::move(account)), timings_(timings) {}

Result<std::shared_ptr<tws::Client>> IbkrBroker::client() const {
    // The pointer is copied under the lock, so the caller's reference keeps the client alive even
    // if disconnect empties the slot right after.
    std::lock_guard lock(client_mutex_);
    if (!client_) return std::unexpected(BrokerError::config("IBKR client disconnected"));
    return client_;
}

std::string IbkrBroker::account() const {
    // A shared lock lets readers run together; only select_account takes it exclusively.
    std::shared_lock lock(account_mutex_);
    return account_;
}

bool IbkrBroker::send(const Sender<BrokerEvent>& sender, BrokerEvent event) const {
    // The flag is read under the same mutex that disconnect takes after setting it, so a send
    // either sees the flag and refuses or finishes before disconnect goes on.
    std::lock_guard lock(send_mutex_);
    if (shutdown_->load()) return false;
    return sender.send(std::move(event));
}

Result<std::shared_ptr<tws::Client>> ibkr_client(const IbkrBroker& broker) { return broker.client(); }

Result<OrderRequest> order_request(const std::string& side, const std::string& order_type, double quantity,
                                   std::optional<double> limit_price, const std::string& time_in_force) {
    OrderRequest request;
    // Anything but the two exact words is refused: guessing a direction could
    // turn a buy into a sell.
    if (side != "BUY" && side != "SELL") return std::unexpected(BrokerError::config("Unsupported order side: " + side));
    request.action = side;
    // A NaN or an infinity is no amount; on the wire it would read as text.
    if (!std::isfinite(quantity))
        return std::unexpected(BrokerError::config("Order quantity must be a finite number"));
    request.quantity = quantity;
    // A limit price given with a MARKET order is not carried into the request.
    if (order_type == "MARKET") {
        request.order_type = "MKT";
    } else if (order_type == "LIMIT") {
        if (!limit_price) return std::unexpected(BrokerError::config("Limit price required for LIMIT orders"));
        if (!std::isfinite(*limit_price))
            return std::unexpected(BrokerError::config("Limit price must be a finite number"));
        request.order_type = "LMT";
        request.limit_price = limit_price;
    } else {
        return std::unexpected(BrokerError::config("Unsupported order type: " + order_type));
    }
    // Any other text, including lower-case gtc or an empty string, falls back to DAY.
    request.tif = time_in_force == "GTC" || time_in_force == "IOC" ? time_in_force : "DAY";
    return request;
}

std::optional<std::int32_t> parse_order_id(std::string_view text) {
    return tolvane::text::parse_integer_as<std::int32_t>(text);
}

SymbolSuggestion suggestion_from_ibkr(const tws::ContractDescription& description) {
    const tws::Contract& contract = description.contract;
    SymbolSuggestion suggestion;
    suggestion.id = std::to_string(contract.con_id);
    suggestion.name = contract.symbol;
    if (!contract.description.empty()) suggestion.description = contract.description;
    suggestion.type = security_type_name(contract.sec_type);
    // A matching-symbols reply carries no routing exchange: it stays the default.
    suggestion.exchange = "Exchange(\"SMART\")";
    return suggestion;
}

Instrument instrument_from_ibkr(const tws::ContractDetails& details) {
    const tws::Contract& contract = details.contract;
    Instrument instrument;
    instrument.id = std::to_string(contract.con_id);
    instrument.symbol = contract.symbol;
    // An empty contract description falls back to the details' long name.
    instrument.description = contract.description.empty() ? details.long_name : contract.description;
    instrument.type = security_type_name(contract.sec_type);
    instrument.currency = contract.currency;
    // A zero, negative or NaN tick leaves priceIncrement unset.
    if (details.min_tick > 0.0) instrument.priceIncrement = details.min_tick;
    // A multiplier text that is not a complete number, such as an empty one, leaves multiplier
    // unset.
    instrument.multiplier = parse_complete_number(contract.multiplier);
    if (details.trading_hours) {
        const auto& periods = *details.trading_hours;
        std::string joined;
        // Periods are joined with "; ": ["A", "B"] gives "A; B", and an empty list gives an empty
        // string rather than no hours.
        for (std::size_t i = 0; i < periods.size(); ++i) {
            if (i > 0) joined += "; ";
            joined += periods[i];
        }
        instrument.tradingHours = std::move(joined);
    }
    return instrument;
}

Result<std::string> IbkrBroker::place_order(const std::string& symbol, const std::string& side,
                                            const std::string& order_type, double quantity,
                                            std::optional<double> limit_price, std::optional<double>,
                                            const std::string& time_in_force, const std::optional<std::string>&,
                                            const std::optional<std::string>&) {
    // Arguments are checked before the client is asked for, so a malformed order fails the same
    // way even while disconnected.
    auto request = order_request(side, order_type, quantity, limit_price, time_in_force);
    if (!request) return std::unexpected(std::move(request.error()));
    const tws::Contract contract = stock_contract(symbol);
    tws::Order order;
    order.action = request->action;
    order.order_type = request->order_type;
    order.total_quantity = request->quantity;
    order.lmt_price = request->limit_price;
    order.tif = request->tif;
    // A copy of the current account at this moment; a later select_account does not change this
    // order.
    order.account = account();

    auto client = ibkr_client(*this);
    if (!client) return std::unexpected(std::move(client.error()));
    // The client hands out the id; it is set on the order and returned in the text, as in "Order
    // 17 submitted".
    const std::int32_t order_id = (*client)->next_order_id();
    order.order_id = order_id;
    if (auto placed = (*client)->place_order(order_id, contract, order); !placed)
        return std::unexpected(BrokerError::config("Failed to place order: " + placed.error().message));
    return "Order " + std::to_string(order_id) + " submitted";
}

Result<std::string> IbkrBroker::cancel_order(const std::string&, const std::string& order_id) {
    // Text outside the form parse_order_id accepts is refused before the client is touched.
    const auto id = parse_order_id(order_id);
    if (!id) return std::unexpected(BrokerError::config("Invalid order ID: " + order_id));
    auto client = ibkr_client(*this);
    if (!client) return std::unexpected(std::move(client.error()));
    auto replies = (*client)->cancel_order(*id, "");
    if (!replies) return std::unexpected(BrokerError::config("Failed to cancel order: " + replies.error().message));

    // Only a final status confirms the cancel. An unknown or finished order
    // gets a notice at most, so the wait has a bound; a reply stream that goes
    // silent first counts as that bound, a lost connection as itself.
    const std::string id_text = std::to_string(*id);
    const auto unconfirmed = [&](const std::optional<std::string>& reason) {
        return std::unexpected(BrokerError::config(
            "Cancel of order " + id_text + " not confirmed" +
            (reason ? ": " + *reason : " within " + duration_text(timings_.ibkr_cancel_wait))));
    };
    // The bound runs from here: with ibkr_cancel_wait of 3000 ms and no final status in that time,
    // the error reads "Cancel of order 17 not confirmed within 3 s".
    const auto deadline = Clock::now() + timings_.ibkr_cancel_wait;
    while (true) {
        // Rounded up, so a remainder under a millisecond still waits 1 ms instead of counting as
        // expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return unconfirmed(std::nullopt);
        std::optional<tws::CancelReply> reply = replies->next_for(left);
        // An empty wait is either the time running out or the stream ending; try_next tells them
        // apart.
        if (!reply) {
            auto waiting = replies->try_next();
            if (!waiting) {
                // A reply time-out is reported like the deadline, without its own message.
                if (waiting.error().timed_out) return unconfirmed(std::nullopt);
                return unconfirmed(waiting.error().message);
            }
            if (!*waiting) continue;  // the deadline, checked above
            reply = std::move(*waiting);
        }
        // Any non-final reply is skipped, and the loop waits for the rest of the time.
        if (is_final_cancel(*reply)) return "Order " + id_text + " cancelled";
    }
}

Result<std::string> IbkrBroker::close_position(const std::string&, const std::string& symbol) {
    // Always refused, naming the symbol.
    return std::unexpected(BrokerError::config("Use close_symbol_position for " + symbol + " instead"));
}

Result<std::vector<SymbolSuggestion>> IbkrBroker::search_symbols(const std::string& text) const {
    auto client = ibkr_client(*this);
    if (!client) return std::unexpected(std::move(client.error()));
    auto found = (*client)->matching_symbols(text);
    if (!found) return std::unexpected(BrokerError::config("Symbol search failed: " + found.error().message));
    std::vector<SymbolSuggestion> suggestions;
    // One suggestion per description, in the order the client gave them.
    for (const auto& description : *found) suggestions.push_back(suggestion_from_ibkr(description));
    return suggestions;
}

Result<Instrument> IbkrBroker::instrument_details(const std::string& symbol) const {
    auto client = ibkr_client(*this);
    if (!client) return std::unexpected(std::move(client.error()));
    auto details = (*client)->contract_details(stock_contract(symbol));
    if (!details) return std::unexpected(BrokerError::config("Contract details failed: " + details.error().message));
    // Only the first contract is used when several match.
    if (details->empty()) return std::unexpected(BrokerError::config("No contract found for " + symbol));
    return instrument_from_ibkr(details->front());
}

Result<void> IbkrBroker::select_account(const std::string& account_id) {
    // The copy is made before the writer lock is taken, and since it is destroyed after the lock
    // is released, the old account text is freed outside the lock too.
    std::string copy = account_id;
    std::unique_lock lock(account_mutex_);
    account_.swap(copy);
    return {};
}

// Quote, depth and time-and-sales subscriptions accept any list and do nothing.
Result<void> IbkrBroker::subscribe_quotes(const std::vector<std::string>&) { return {}; }
Result<void> IbkrBroker::subscribe_depth(const std::vector<std::string>&, const std::vector<std::string>&) {
    return {};
}
Result<void> IbkrBroker::subscribe_time_and_sales(const std::vector<std::string>&,
                                                  const std::vector<std::string>&) {
    return {};
}

Result<std::vector<Position>> IbkrBroker::fetch_positions() const {
    auto client = ibkr_client(*this);
    if (!client) return std::unexpected(std::move(client.error()));
    // Blocks on the positions stream with no halt; any break, including a lost connection, fails
    // the whole fetch as "Failed to fetch positions: " and the reason.
    auto positions = whole_answer(ask_positions(**client, account()));
    if (!positions) return std::unexpected(fetch_failure("positions", positions.error()));
    return std::move(*positions);
}

Result<std::vector<Order>> IbkrBroker::fetch_open_orders() const {
    auto client = ibkr_client(*this);
    if (!client) return std::unexpected(std::move(client.error()));
    // Same rule for open orders: only the complete answer counts.
    auto orders = whole_answer(ask_open_orders(**client));
    if (!orders) return std::unexpected(fetch_failure("open orders", orders.error()));
    return std::move(*orders);
}

std::string IbkrBroker::name() const { return "ibkr"; }

// Accepts any range and does nothing.
Result<void> IbkrBroker::request_order_history(std::int64_t, std::int64_t) { return {}; }

// Every short-locate operation fails with the same error.
Result<void> IbkrBroker::issue_short_locate(const std::string&, std::int64_t) {
    return short_locate_unsupported();
}
Result<void> IbkrBroker::accept_short_locate(const std::string&) { return short_locate_unsupported(); }
Result<void> IbkrBroker::decline_short_locate(const std::string&) { return short_locate_unsupported(); }

void IbkrBroker::disconnect() {
    diagnostic_line("[ibkr] disconnect: setting shutdown flag");
    // Set before the send lock is taken, so any send that starts after this refuses.
    shutdown_->store(true);
    // A worker's send under way ends before this returns; later ones see the flag.
    { std::lock_guard wait_for_send(send_mutex_); }
    // The slot is emptied under the lock; copies workers took from client() keep the client alive
    // until they let go.
    std::shared_ptr<tws::Client> taken;
    {
        std::lock_guard lock(client_mutex_);
        taken.swap(client_);
    }
    // Released outside the lock: the last release waits for the client's threads.
    const bool had_client = static_cast<bool>(taken);
    taken.reset();
    diagnostic_line(had_client ? "[ibkr] disconnect: client dropped, subscriptions will unblock"
                               : "[ibkr] disconnect: client already gone");
}

}  // namespace tolvane::ibkr
