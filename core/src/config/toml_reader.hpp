#pragma once
// Reading the Config record out of a TOML document.

#include "config/config.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tolvane {

// Parses `document` (a leading byte-order mark is skipped) and reads the
// Config from its root table, keys in file order. On failure gives the
// rendered TOML error text (position block and message, ending with "\n").
std::expected<Config, std::string> parse_config_document(std::string_view document);

}  // namespace tolvane
