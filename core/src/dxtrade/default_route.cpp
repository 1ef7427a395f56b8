/*
 * Builds the user-settings key for an account's default STOCK route and checks the current
 * account's settings for that key.
 */
#include "dxtrade/default_route.hpp"

namespace tolvane::dxtrade {

std::string default_stock_route_key(std::string_view account_id) {
    return "DEFAULT_ORDER_ROUTE_" + std::string(account_id) + " STOCK";
}

bool has_default_stock_route(const BrokerState& state) {
    if (!state.current_account) return false;
    return state.user_settings.contains(default_stock_route_key(state.current_account->id));
}

}  // namespace tolvane::dxtrade
