#pragma once
// Writing the configuration file back.

#include "config.hpp"

#include <expected>
#include <string>

namespace tolvane {

// Writes `config` as TOML to `path`. The old file is replaced only once the new
// text is safely on disk: a temporary file in the same folder is written,
// flushed and renamed over it, keeping its permission bits; a link is written
// through to its target. A file the user may not write is left as it is.
// The error text is for tests and diagnostics only.
std::expected<void, std::string> save_config(const Config& config, const std::string& path);

}  // namespace tolvane
