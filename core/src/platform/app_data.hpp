#pragma once
// Where the configuration file lives when --config is not given.

#include <expected>
#include <functional>
#include <string>

namespace tolvane::platform {

// Reads one environment variable; null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// The text of every failure of default_config_path.
inline constexpr const char* no_config_folder_text = "Cannot determine APPDATA directory";

// The configuration file under the user's application-data folder, from the
// environment that `getenv` reads; each system has its own rule. Fails with
// no_config_folder_text when that folder cannot be told.
std::expected<std::string, std::string> default_config_path(const EnvLookup& getenv);
std::expected<std::string, std::string> default_config_path();

}  // namespace tolvane::platform
