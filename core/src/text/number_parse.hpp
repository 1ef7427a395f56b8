#pragma once
// Reading number texts: signed whole numbers, and decimals read to the nearest double.
//
//   parse_integer("+12")                       -> 12       one optional '+' or '-', then ASCII
//   parse_integer("-0")                        -> 0        digits, the whole text; nothing for "",
//   parse_integer(" 12"), ("+-1"), ("+")       -> nothing  blanks, a second sign or a value
//   parse_integer_as<std::int32_t>("2147483648") -> nothing  outside the type
//   parse_double_nearest("-1E+999")            -> -inf     from_chars' grammar with one optional
//   parse_double_nearest("1e-999")             -> 0.0      '+' in front; beyond the range of a
//   parse_double_nearest("+-1")                -> nothing  double, an infinity or a zero of its sign

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace tolvane::text {

std::optional<std::int64_t> parse_integer(std::string_view text);

template <std::signed_integral T>
std::optional<T> parse_integer_as(std::string_view text) {
    static_assert(sizeof(T) <= sizeof(std::int64_t));
    const auto value = parse_integer(text);
    if (!value || *value < std::numeric_limits<T>::min() || *value > std::numeric_limits<T>::max())
        return std::nullopt;
    return static_cast<T>(*value);
}

std::optional<double> parse_double_nearest(std::string_view text);

}  // namespace tolvane::text
