#include "probe_history.hpp"

namespace tolvane::cli {

int probe_history(BrokerConnection&, const Timings&) { return 1; }

}  // namespace tolvane::cli
