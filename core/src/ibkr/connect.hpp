/*
 * Declares the Interactive Brokers connect entry point, returning a connection or error.
 */
#pragma once

#include "broker.hpp"
#include "config.hpp"

namespace tolvane::ibkr {

Result<BrokerConnection> ibkr_connect(const Config& config);

}  // namespace tolvane::ibkr
