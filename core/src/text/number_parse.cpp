#include "text/number_parse.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace tolvane::text {
namespace {

// from_chars reads no '+' but would take the '-' left after one: "+-5".
bool drop_plus(std::string_view& text) {
    if (!text.starts_with('+')) return true;
    text.remove_prefix(1);
    return !text.starts_with('-');
}

// For a decimal text that from_chars found out of range: whether its
// magnitude is too large (rather than too small) for a double. Decided by the
// power of ten of its first significant digit, which lies far beyond either
// end of the range.
bool overflows(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    const std::size_t e = std::min(text.find_first_of("eE"), text.size());
    const std::string_view mantissa = text.substr(0, e);
    std::string_view digits = e < text.size() ? text.substr(e + 1) : std::string_view();

    constexpr std::int64_t cap = std::int64_t{1} << 40;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    std::int64_t exponent = 0;
    for (const char c : digits) exponent = std::min(cap, exponent * 10 + (c - '0'));
    if (negative) exponent = -exponent;

    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return false;
    const std::int64_t place = first < point ? static_cast<std::int64_t>(point - first - 1)
                                             : -static_cast<std::int64_t>(first - point);
    return exponent + place > 0;
}

}  // namespace

std::optional<std::int64_t> parse_integer(std::string_view text) {
    if (!drop_plus(text)) return std::nullopt;
    const char* last = text.data() + text.size();
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), last, value);
    if (ec != std::errc{} || end != last) return std::nullopt;
    return value;
}

std::optional<double> parse_double_nearest(std::string_view text) {
    if (!drop_plus(text)) return std::nullopt;
    const char* last = text.data() + text.size();
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), last, value);
    if ((ec != std::errc{} && ec != std::errc::result_out_of_range) || end != last) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone here.
        value = overflows(text) ? std::numeric_limits<double>::infinity() : 0.0;
        if (text.starts_with('-')) value = -value;
    }
    return value;
}

}  // namespace tolvane::text
