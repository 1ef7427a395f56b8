#pragma once
// The broker-neutral account snapshot. It has no lock: one thread at a time.

#include "domain/events.hpp"
#include "domain/keyed_list.hpp"
#include "domain/records.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane {

struct BrokerState {
    using Instruments = KeyedList<Instrument, &Instrument::symbol, &Instrument::id>;

    std::optional<AccountMetrics> metrics;
    std::vector<AccountInfo> accounts;
    std::vector<Position> positions;
    std::vector<Order> orders;
    // At most one instrument per symbol (an absent symbol counts as one);
    // positions take their symbol from the first with their instrument id.
    Instruments instruments;
    std::string status = "Disconnected";
    std::vector<std::string> short_locate_destinations;
    KeyedList<ShortLocateRequest, &ShortLocateRequest::id> short_locate_requests;
    std::optional<AccountInfo> current_account;
    std::unordered_map<std::string, Quote> quotes;
    std::unordered_map<std::string, AccountMetrics> metrics_by_account;
    RouteMap default_routes;
    SettingsMap user_settings;
    std::unordered_map<std::string, std::vector<Position>> buffered_positions;
    std::unordered_map<std::string, std::vector<Order>> buffered_orders;
    bool connected = false;

    std::optional<std::string> current_account_id() const;
    bool matches_current_account(std::string_view account_id) const;

    // Applies one event; never fails. Diagnostics go to standard error only
    // while the state's debug switch is on.
    void apply_event(BrokerEvent event);

private:
    void apply(event::Accounts& e);
    void apply(event::AccountSwitched& e);
    void apply(event::MetricsUpdate& e);
    void apply(event::Orders& e);
    void apply(event::Positions& e);
    void apply(event::Instruments& e);
    void apply(event::PriceUpdate& e);
    void apply(event::ShortLocateDestinations& e);
    void apply(event::ShortLocateUpdate& e);
    void apply(event::OrderRejection& e);
    void apply(event::DefaultRoutes& e);
    void apply(event::UserSettings& e);
};

}  // namespace tolvane
