#pragma once
// Our JSON writers (numbers by json/number.hpp, never nlohmann's dump).
//
//   to_compact(v)            -> {"a":1,"b":[true,null]}   no blanks; objects of Json in
//                                                          ascending byte order of keys
//   to_pretty(v)             -> two-blank indentation, "key": value, [] and {} when
//                                empty, no line end after the last brace
//   append_json_string(out, s) -> "s" with the standard JSON escapes
//
// OrderedJson keeps insertion order, for output whose key order is fixed.
// Strings are written byte for byte (invalid UTF-8 is not repaired); values
// that are binary or discarded are written as null.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tolvane::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

void append_json_string(std::string& out, std::string_view text);

void append_compact(std::string& out, const Json& value);
void append_compact(std::string& out, const OrderedJson& value);
std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);

void append_pretty(std::string& out, const Json& value);
void append_pretty(std::string& out, const OrderedJson& value);
std::string to_pretty(const Json& value);
std::string to_pretty(const OrderedJson& value);

}  // namespace tolvane::json
