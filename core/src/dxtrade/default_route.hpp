#pragma once
// The user-settings key of an account's default STOCK order route, and the check for it.

#include "domain/state.hpp"

#include <string>
#include <string_view>

namespace tolvane::dxtrade {

// "DEFAULT_ORDER_ROUTE_{account_id} STOCK"
std::string default_stock_route_key(std::string_view account_id);

// Whether the user settings hold the key of the current account, whatever its
// value (an empty route counts); false without a current account.
bool has_default_stock_route(const BrokerState& state);

}  // namespace tolvane::dxtrade
