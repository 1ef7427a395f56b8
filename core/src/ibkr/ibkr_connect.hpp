#pragma once
// The Interactive Brokers connect: gateway, account choice, live-account
// guard, snapshot, subscriptions and hand-over.

#include "config/config.hpp"
#include "domain/broker.hpp"
#include "domain/timings.hpp"

#include "tws/client.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::ibkr {

Result<BrokerConnection> ibkr_connect(const Config& config);
Result<BrokerConnection> ibkr_connect(const Config& config, const Timings& timings);

// The base client id plus the count of earlier connects, wrapping like a 32-bit register.
std::int32_t connect_client_id(std::optional<std::int32_t> configured, std::uint32_t earlier_connects);

// The failure text of a connect that the gateway did not accept, with its hint.
std::string connect_failure_text(std::string_view address, std::int32_t client_id, const tws::Error& error);

}  // namespace tolvane::ibkr
