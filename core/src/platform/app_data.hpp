#pragma once
// Where the configuration file lives when --config is not given.

#include "domain/error.hpp"

#include <functional>
#include <string>

namespace tolvane::platform {

// Reads one environment variable; null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// `APPDATA` when set (an empty value adds nothing), else the per-user
// configuration folder (`XDG_CONFIG_HOME`, else `$HOME/.config`), then
// "tolvane/config.toml". Fails with "Cannot determine APPDATA directory" when
// none is set or the deciding value is not valid UTF-8.
Result<std::string> default_config_path(const EnvLookup& getenv);
Result<std::string> default_config_path();

}  // namespace tolvane::platform
