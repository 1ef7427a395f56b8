#pragma once
// The probe-history subcommand: today's order history, read from the live stream.

#include "domain/broker.hpp"
#include "domain/timings.hpp"

namespace tolvane::cli {

// Runs `probe-history` on an open connection; gives the run's exit status.
int probe_history(BrokerConnection& connection, const Timings& timings = Timings::standard());

}  // namespace tolvane::cli
