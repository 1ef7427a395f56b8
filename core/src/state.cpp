/*
 * Answers questions about BrokerState's current account and user settings; when there is no
 * current account, each query falls back to an answer that needs none.
 */
#include "state.hpp"

namespace tolvane {

std::optional<std::string> BrokerState::current_account_id() const {
    if (!current_account) return std::nullopt;
    return current_account->id;
}

bool BrokerState::has_default_stock_route() const {
    if (!current_account) return false;
    // Example: account id A1 looks up the key "DEFAULT_ORDER_ROUTE_A1 STOCK".
    return user_settings.contains("DEFAULT_ORDER_ROUTE_" + current_account->id + " STOCK");
}

bool BrokerState::matches_current_account(std::string_view account_id) const {
    return account_id.empty() || !current_account || current_account->id == account_id;
}

void BrokerState::apply_event(BrokerEvent) {
    // Filled in with the event rules.
}

}  // namespace tolvane
