#pragma once
// Field readers that never fail.
//
//   lenient_opt_f64(v)     number -> its value as double; anything else (null, text, ...) -> nullopt
//   lenient_opt_string(v)  null -> nullopt; string -> unchanged; integer -> decimal digits;
//                          float -> json/number.hpp form; true/false/array/object -> compact JSON
//   lenient_string(v)      as lenient_opt_string, but null -> ""
//   lenient_opt_string(reader)  the same for the next value of a text being read; fails
//                          only when the text is not well-formed JSON

#include "json/parse.hpp"

#include <optional>
#include <string>

namespace tolvane::json {

std::optional<double> lenient_opt_f64(const Json& value);
std::optional<std::string> lenient_opt_string(const Json& value);
std::string lenient_string(const Json& value);
JsonResult<std::optional<std::string>> lenient_opt_string(JsonTextReader& reader);

// A JSON number as a double (integers rounded to the nearest double); nullopt
// for any other kind.
std::optional<double> number_as_double(const Json& value);

}  // namespace tolvane::json
