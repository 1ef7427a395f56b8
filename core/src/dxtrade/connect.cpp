/*
 * Stub connect that always fails with a configuration error saying the DXtrade backend is
 * unavailable.
 */
#include "dxtrade/connect.hpp"

namespace tolvane::dxtrade {

Result<BrokerConnection> dxtrade_connect(const Config&) {
    return std::unexpected(BrokerError::config("the DXtrade backend is not available in this build"));
}

}  // namespace tolvane::dxtrade
