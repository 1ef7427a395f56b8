/*
 * Always fails with a configuration error, whatever the config.
 */
#include "ibkr/connect.hpp"

namespace tolvane::ibkr {

Result<BrokerConnection> ibkr_connect(const Config&) {
    return std::unexpected(BrokerError::config("the Interactive Brokers backend is not available in this build"));
}

}  // namespace tolvane::ibkr
