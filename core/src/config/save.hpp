#pragma once
// Writing the configuration file back.

#include "config/config.hpp"

#include <expected>
#include <string>

namespace tolvane {

// Writes `config` as TOML to `path`. Where it can, the old file is replaced only
// once the new text is safely on disk: a temporary file in the same folder is
// written, flushed and renamed over it, keeping its permission bits. A file
// with more than one name, or in a folder that refuses the new file, is
// truncated and rewritten in place instead, so that no name keeps the old
// text. A link is written through to its target. A file the user may not
// write is left as it is. The error text is for tests and diagnostics only.
std::expected<void, std::string> save_config(const Config& config, const std::string& path);

}  // namespace tolvane
