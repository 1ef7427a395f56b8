#pragma once
// Finding the key that a TOML document defines twice, with its place in the text.

#include "config/toml_error.hpp"
#include "config/toml_text.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct DuplicateKey {
    TomlKeySegment key;                 // the repeated key, as written
    std::vector<TomlKeySegment> table;  // where it is repeated, outermost first; empty for the document root

    // "duplicate key `k` in table `a.b`" or "duplicate key `k` in document root",
    // with the names for which `hidden(depth, span)` holds starred (the key's
    // depth is the table's length): a piece of a value that must not be shown.
    std::string message(const std::function<bool(std::size_t, const ByteSpan&)>& hidden = {}) const;
};

// Follows the document's tables and keys up to the first key defined a second
// time in its table (a table header counts as its name in the parent table).
// Meant for a document that the TOML parser has already refused for a
// redefinition: gives nothing when no such key is found or when the text
// stops being TOML that can be followed.
std::optional<DuplicateKey> find_duplicate_key(std::string_view document);

}  // namespace tolvane
