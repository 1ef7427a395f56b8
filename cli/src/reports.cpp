#include "reports.hpp"

namespace tolvane::cli {

void print_status(std::string&, const BrokerState&) {}
void print_positions(std::string&, const BrokerState&) {}
void print_orders(std::string&, const BrokerState&) {}
void print_accounts(std::string&, const BrokerState&) {}

}  // namespace tolvane::cli
