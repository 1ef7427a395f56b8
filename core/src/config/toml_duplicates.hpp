#pragma once
// Finding the key that a TOML document defines twice, with its place in the text.

#include "config/toml_error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct DuplicateKey {
    std::string message;  // "duplicate key `k` in table `a.b`" or "duplicate key `k` in document root"
    ByteSpan at;          // the repeated key as written
};

// Follows the document's tables and keys up to the first key defined a second
// time in its table (a table header counts as its name in the parent table).
// Meant for a document that the TOML parser has already refused for a
// redefinition: gives nothing when no such key is found or when the text
// stops being TOML that can be followed.
std::optional<DuplicateKey> find_duplicate_key(std::string_view document);

}  // namespace tolvane
