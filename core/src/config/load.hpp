#pragma once
// Loading the configuration: find, read and parse the file, and move plain-text
// credentials into the credential store.

#include "config/config.hpp"
#include "domain/error.hpp"
#include "platform/credential_store.hpp"

#include <optional>
#include <string>

namespace tolvane {

// `config_path` is the --config value unchanged; absent means the default path.
// The returned Config never holds credentials. Errors are always BrokerError::config.
Result<Config> load_config(const std::optional<std::string>& config_path, CredentialStore& store);

}  // namespace tolvane
