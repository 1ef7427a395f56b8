#pragma once
// The configuration record written back as a TOML document.

#include "config/config.hpp"

#include <string>

namespace tolvane {

// The document generated from the record alone, every default written out and
// credentials never written. Reading it back gives the same record.
std::string config_to_toml(const Config& config);

}  // namespace tolvane
