/*
 * Builds the serde-style error texts and found-value descriptions that the record readers report.
 * Each function only joins its arguments into a fixed phrase and keeps no state.
 */
#include "domain/record_rules.hpp"

#include "text/debug_text.hpp"

namespace tolvane::record_rules {

std::string struct_expected(std::string_view name) { return "struct " + std::string(name); }

std::string struct_length_expected(std::string_view name, std::size_t fields) {
    // Picks singular or plural from the count: ("T", 1) gives "struct T with 1 element", and ("T",
    // 2) gives "struct T with 2 elements".
    return struct_expected(name) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
    return "invalid type: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
    return "invalid value: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// Signed and unsigned 64-bit values have their own overloads, so each prints exactly through
// std::to_string; a value above the signed maximum goes through the unsigned overload unchanged.
std::string unexpected_integer(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string unexpected_integer(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string unexpected_float(std::string_view digits) { return "floating point `" + std::string(digits) + "`"; }

// Unlike the other kinds, a string's text is quoted by debug_quoted instead of being set in
// backticks.
std::string unexpected_string(std::string_view text) { return "string " + debug_quoted(text); }

std::string unexpected_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

}  // namespace tolvane::record_rules
