#pragma once

#include "broker.hpp"
#include "config.hpp"

namespace tolvane::dxtrade {

// Logs in, opens the stream, selects the account and hands back the snapshot.
Result<BrokerConnection> dxtrade_connect(const Config& config);

}  // namespace tolvane::dxtrade
