/*
 * Reads JSON values as optional numbers or strings without failing on an unexpected kind. Numbers
 * of all three stored kinds become doubles, strings pass through, and null or discarded values
 * become nullopt. Any other value is written out as compact JSON. The reader overload parses the
 * next value first and fails only on malformed text.
 */
#include "json/lenient.hpp"

#include "json/writer.hpp"
#include "text/number_text.hpp"

namespace tolvane::json {

std::optional<double> number_as_double(const Json& value) {
    switch (value.type()) {
    // Integers above 2^53 round to the nearest double, so 2^53+1 becomes 2^53.
    case Json::value_t::number_unsigned: return static_cast<double>(*value.get_ptr<const Json::number_unsigned_t*>());
    case Json::value_t::number_integer: return static_cast<double>(*value.get_ptr<const Json::number_integer_t*>());
    case Json::value_t::number_float: return *value.get_ptr<const Json::number_float_t*>();
    default: return std::nullopt;
    }
}

std::optional<double> lenient_opt_f64(const Json& value) {
    return number_as_double(value);
}

std::optional<std::string> lenient_opt_string(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
    // A discarded value counts as missing, like null.
    case Json::value_t::discarded: return std::nullopt;
    case Json::value_t::string: return *value.get_ptr<const Json::string_t*>();
    default: return to_compact(value);  // numbers come out in the writer's form
    }
}

std::string lenient_string(const Json& value) {
    return lenient_opt_string(value).value_or(std::string{});
}

JsonResult<std::optional<std::string>> lenient_opt_string(JsonTextReader& reader) {
    auto value = reader.read_value();
    if (!value) return std::unexpected(value.error());
    return lenient_opt_string(*value);
}

}  // namespace tolvane::json
