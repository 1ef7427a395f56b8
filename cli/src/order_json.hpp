#pragma once
// The pretty JSON of an order, as probe-history prints it.

#include "domain/records.hpp"

#include <string>

namespace tolvane::cli {

// The order's 24 output keys in order, two-blank indentation, absent values null.
std::string order_pretty_json(const Order& order);

}  // namespace tolvane::cli
