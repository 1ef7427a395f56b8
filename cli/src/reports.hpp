#pragma once
// The four account reports. Each appends its text to `out`.

#include "domain/state.hpp"

#include <string>

namespace tolvane::cli {

void print_status(std::string& out, const BrokerState& state);
void print_positions(std::string& out, const BrokerState& state);
void print_orders(std::string& out, const BrokerState& state);
void print_accounts(std::string& out, const BrokerState& state);

}  // namespace tolvane::cli
