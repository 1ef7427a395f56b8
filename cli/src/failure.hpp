#pragma once
// How a failed step of the run is reported and which exit status it gives.

#include "domain/error.hpp"

#include <string_view>

namespace tolvane::cli {

// The status of a run that ends on an internal failure (and of a failed write).
inline constexpr int internal_failure_status = 101;

// Prints the failure as one line on standard error and gives the run's exit
// status: an internal failure as its text alone and 101, any other error as
// `context` followed by its display text and `status`.
int report_failure(std::string_view context, const BrokerError& error, int status = 1);

}  // namespace tolvane::cli
