#pragma once
// The simulated TWS gateway, and a configuration that points the IBKR backend at it.

#include "config/config.hpp"
#include "fakes/tws_gateway_process.hpp"

namespace tolvane::testing {

inline Config config_for(const TwsGatewayProcess& gateway) {
    Config config;
    config.broker.broker_type = BrokerType::ibkr;
    config.broker.gateway_address = gateway.address();
    return config;
}

}  // namespace tolvane::testing
