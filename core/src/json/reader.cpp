/*
 * Turns parsed JSON values into the record reader's error texts and into the plain values of the
 * built-in kinds. describe_unexpected names a value for messages, and the invalid_*, missing_field
 * and duplicate_field helpers wrap record_rules texts in a JsonError with no position; read_kind
 * can later add one through JsonTextReader::positioned. Each kind's read checks the value's type
 * first, and for integers its range, then returns the first failure.
 */
#include "json/reader.hpp"

#include "text/number_text.hpp"

#include <limits>

namespace tolvane::json {

std::string describe_unexpected(const Json& value) {
    namespace rules = record_rules;
    // The switch names every value_t: binary reads as a sequence, and discarded reads as null.
    switch (value.type()) {
    case Json::value_t::null: return std::string(rules::unexpected_null);
    case Json::value_t::boolean: return rules::unexpected_bool(*value.get_ptr<const Json::boolean_t*>());
    case Json::value_t::number_unsigned:
        // Unsigned and signed values are passed at their own widths, so 18446744073709551615 and
        // -5 both print exactly as integers.
        return rules::unexpected_integer(static_cast<std::uint64_t>(*value.get_ptr<const Json::number_unsigned_t*>()));
    case Json::value_t::number_integer:
        return rules::unexpected_integer(static_cast<std::int64_t>(*value.get_ptr<const Json::number_integer_t*>()));
    case Json::value_t::number_float:
        return rules::unexpected_float(format_json_number(*value.get_ptr<const Json::number_float_t*>()));
    case Json::value_t::string: return rules::unexpected_string(*value.get_ptr<const Json::string_t*>());
    case Json::value_t::array:
    case Json::value_t::binary: return std::string(rules::unexpected_sequence);
    case Json::value_t::object: return std::string(rules::unexpected_map);
    case Json::value_t::discarded: return std::string(rules::unexpected_null);
    }
    // Reached only if type() holds a value outside the enumeration.
    return std::string(rules::unexpected_null);
}

JsonError invalid_type(const Json& value, std::string_view expected) {
    // The position stays empty here; the text reader sets it when it reports the error.
    return {record_rules::invalid_type(describe_unexpected(value), expected), std::nullopt};
}

JsonError invalid_value(std::string_view unexpected, std::string_view expected) {
    return {record_rules::invalid_value(unexpected, expected), std::nullopt};
}

JsonError invalid_length(std::size_t length, std::string_view expected) {
    return {record_rules::invalid_length(length, expected), std::nullopt};
}

JsonError missing_field(std::string_view key) { return {record_rules::missing_field(key), std::nullopt}; }

JsonError duplicate_field(std::string_view key) { return {record_rules::duplicate_field(key), std::nullopt}; }

namespace kind {
namespace {

// Reads an integer of type I, or the reader's error naming `name`.
template <class I>
JsonResult<I> read_integer(const Json& value, std::string_view name) {
    if (value.is_number_unsigned()) {
        const auto v = *value.get_ptr<const Json::number_unsigned_t*>();
        // An unsigned value is never negative, so only the upper bound is checked. For I32,
        // 3000000000 exceeds 2147483647 and fails as an invalid value naming "i32".
        if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
            return std::unexpected(invalid_value(describe_unexpected(value), name));
        }
        return static_cast<I>(v);
    }
    // Unsigned values have already returned, so this branch sees only negative integers and checks
    // both bounds: -5 passes for i32, and -3000000000 fails.
    if (value.type() == Json::value_t::number_integer) {
        const auto v = *value.get_ptr<const Json::number_integer_t*>();
        if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max()) {
            return std::unexpected(invalid_value(describe_unexpected(value), name));
        }
        return static_cast<I>(v);
    }
    // Floats such as 5.0 are not converted; they fail as an invalid type, as does every
    // non-number.
    return std::unexpected(invalid_type(value, name));
}

}  // namespace

JsonResult<std::string> Text::read(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return *value.get_ptr<const Json::string_t*>();
}

JsonResult<std::int64_t> I64::read(const Json& value) {
    return read_integer<std::int64_t>(value, "i64");
}

JsonResult<std::int32_t> I32::read(const Json& value) {
    return read_integer<std::int32_t>(value, "i32");
}

JsonResult<double> F64::read(const Json& value) {
    if (auto d = number_as_double(value)) return *d;
    return std::unexpected(invalid_type(value, "f64"));
}

JsonResult<bool> Bool::read(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return *value.get_ptr<const Json::boolean_t*>();
}

JsonResult<TextMap::type> TextMap::read(const Json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
    type out;
    // object_t is visited in ascending key order, so when several members are not strings, the
    // first of them in that order is the one reported.
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!member.is_string()) return std::unexpected(invalid_type(member, "a string"));
        out.emplace(key, *member.get_ptr<const Json::string_t*>());
    }
    return out;
}

JsonResult<NestedTextMap::type> NestedTextMap::read(const Json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
    type out;
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        auto inner = TextMap::read(member);
        // The inner error is returned unchanged, without the outer key.
        if (!inner) return std::unexpected(std::move(inner.error()));
        out.emplace(key, std::move(*inner));
    }
    return out;
}

}  // namespace kind
}  // namespace tolvane::json
