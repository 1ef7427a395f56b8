/*
 * Turns doubles into JSON, debug and fixed text, and integers into decimal text. The JSON and
 * debug forms share one path. to_chars in scientific form gives the shortest round-trip digits,
 * and shortest_digits reduces them to a digit string and a decimal point position. append_float
 * then picks plain or exponent layout by where the leading digit falls. The two forms differ only
 * in the lowest exponent written plain and in how non-finite values are shown.
 */
#include "text/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tolvane::json {
namespace {

// Shortest round-trip digits of a finite, non-zero |value| and its decimal
// exponent: value = 0.d1d2d3... * 10^point.
struct Digits {
    char digits[32];
    int count = 0;
    int point = 0;
};

Digits shortest_digits(double magnitude) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    (void)ec;  // a 64-byte buffer always holds a double
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const auto e = text.find('e');
    Digits d;
    for (char c : text.substr(0, e)) {
        if (c != '.') d.digits[d.count++] = c;
    }
    while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
    int exponent = 0;
    // The exponent text looks like "+16" or "-07", and from_chars reads no '+', so it is skipped.
    // Example: 1.5e-07 gives digits 15, exponent -7 and point -6.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    d.point = exponent + 1;
    return d;
}

// Writes the digits in plain or exponent notation; `plain_from` is the
// smallest decimal exponent (of the leading digit) still written plain.
void append_float(std::string& out, double value, int plain_from) {
    if (std::signbit(value)) out += '-';
    const double magnitude = std::fabs(value);
    if (magnitude == 0) {
        out += "0.0";
        return;
    }
    const Digits d = shortest_digits(magnitude);
    const int lead = d.point - 1;  // decimal exponent of the leading digit
    // Example with plain_from -5: 1.5e-7 has lead -7 and takes exponent form. 0.00015 has digits
    // 15 and point -3, so it is written "0." followed by three zeros and then 15. 1e16 has lead 16
    // and becomes 1e16.
    if (lead >= plain_from && lead < 16) {
        if (d.point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-d.point), '0');
            out.append(d.digits, static_cast<std::size_t>(d.count));
        } else if (d.point >= d.count) {
            // Whole values: 100 has digits 1 and point 3, giving 1, two zeros, then ".0".
            out.append(d.digits, static_cast<std::size_t>(d.count));
            out.append(static_cast<std::size_t>(d.point - d.count), '0');
            out += ".0";
        } else {
            // The point falls inside the digits: 12.5 has digits 125 and point 2.
            out.append(d.digits, static_cast<std::size_t>(d.point));
            out += '.';
            out.append(d.digits + d.point, static_cast<std::size_t>(d.count - d.point));
        }
        return;
    }
    out += d.digits[0];
    if (d.count > 1) {
        out += '.';
        out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
    }
    out += 'e';
    // The exponent of the leading digit, with no '+' or leading zeros: "-7", "16".
    append_integer(out, static_cast<std::int64_t>(lead));
}

}  // namespace

void append_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // With -5, JSON writes 1e-5 plain as 0.00001, while the debug form's -4 turns it into 1e-5.
    append_float(out, value, -5);
}

std::string format_json_number(double value) {
    std::string out;
    append_json_number(out, value);
    return out;
}

void append_debug_number(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    append_float(out, value, -4);
}

std::string format_debug_number(double value) {
    std::string out;
    append_debug_number(out, value);
    return out;
}

void append_fixed_number(std::string& out, double value) {
    char buffer[512];  // the longest fixed form of a double is about 330 characters
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    (void)ec;
    out.append(buffer, end);
}

std::string format_fixed_number(double value) {
    std::string out;
    append_fixed_number(out, value);
    return out;
}

void append_integer(std::string& out, std::int64_t value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    out.append(buffer, end);
}

void append_integer(std::string& out, std::uint64_t value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    out.append(buffer, end);
}

}  // namespace tolvane::json
