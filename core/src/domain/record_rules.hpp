#pragma once
// What every field-table record reader shares: presence rules and error texts.
// Whatever it reads from (a JSON value, JSON text, a TOML table), a reader
// brings its own walk over the source and its own description of a found
// value; how a field's presence is judged and the serde-style words are these.
//
//   invalid_type("string \"x\"", "i64")           -> invalid type: string "x", expected i64
//   invalid_length(1, struct_length_expected("T", 2)) -> invalid length 1, expected struct T with 2 elements

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::record_rules {

// Optional: missing (or null) -> absent; Defaulted: missing -> the member's
// default; Required: "missing field `k`" when absent; OptionalPositioned: as
// Optional, but its array element must be present.
enum class Presence { Optional, Defaulted, Required, OptionalPositioned };

constexpr bool null_is_absent(Presence p) { return p == Presence::Optional || p == Presence::OptionalPositioned; }
constexpr bool must_be_positioned(Presence p) { return p == Presence::Required || p == Presence::OptionalPositioned; }

// The record type and member type of a pointer to member.
template <class M>
struct member_of;
template <class C, class V>
struct member_of<V C::*> {
    using record = C;
    using value = V;
};

// A table holds at most this many fields.
inline constexpr std::size_t max_fields = 64;
using SeenFields = std::bitset<max_fields>;

// The index of the field named `key`, or -1.
template <class Fields>
int find_field(const Fields& fields, std::string_view key) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == key) return static_cast<int>(i);
    }
    return -1;
}

// The first Required field not seen, or -1.
template <class Fields>
int first_missing(const Fields& fields, const SeenFields& seen) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].presence == Presence::Required && !seen.test(i)) return static_cast<int>(i);
    }
    return -1;
}

// "struct Name" and "struct Name with N elements" (the count is the table's).
std::string struct_expected(std::string_view name);
std::string struct_length_expected(std::string_view name, std::size_t fields);

std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

// How a found value is named in those texts. A float comes as the source's
// own digits: JSON and TOML write them differently.
std::string unexpected_integer(std::int64_t value);
std::string unexpected_integer(std::uint64_t value);
std::string unexpected_float(std::string_view digits);
std::string unexpected_string(std::string_view text);
std::string unexpected_bool(bool value);
inline constexpr std::string_view unexpected_null = "null";
inline constexpr std::string_view unexpected_sequence = "sequence";
inline constexpr std::string_view unexpected_map = "map";

}  // namespace tolvane::record_rules
