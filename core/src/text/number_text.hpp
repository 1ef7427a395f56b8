#pragma once
// Number texts.
//
//   append_json_number(out, 100.0)  -> "100.0"   (JSON writer form: shortest digits that read
//   append_json_number(out, 1e16)   -> "1e16"     back, ".0" after whole values, exponent form
//   append_json_number(out, 1.5e-7) -> "1.5e-7"   below 1e-5 and from 1e16, non-finite -> null)
//   append_debug_number(out, 1e-5)  -> "1e-5"    (diagnostic form: exponent below 1e-4 and from
//                                                 1e16, NaN, inf, -inf)
//   append_fixed_number(out, 1e20)  -> "100000000000000000000"  (shortest digits that read back,
//   append_fixed_number(out, -0.75) -> "-0.75"                    never an exponent, nothing added
//                                                                 to whole values; nan, inf, -inf)
//   append_integer(out, -7)         -> "-7"

#include <cstdint>
#include <string>

namespace tolvane::json {

void append_json_number(std::string& out, double value);
std::string format_json_number(double value);

void append_debug_number(std::string& out, double value);
std::string format_debug_number(double value);

void append_fixed_number(std::string& out, double value);
std::string format_fixed_number(double value);

void append_integer(std::string& out, std::int64_t value);
void append_integer(std::string& out, std::uint64_t value);

}  // namespace tolvane::json
