/*
 * Converts an order to its dxtrade JSON value, then formats that indented.
 */
#include "order_json.hpp"

#include "dxtrade/record_readers.hpp"
#include "json/writer.hpp"

namespace tolvane::cli {

std::string order_pretty_json(const Order& order) { return json::to_pretty(dxtrade::order_to_json(order)); }

}  // namespace tolvane::cli
