#pragma once
// Full Unicode upper case, no locale and no context: "straße" gives "STRASSE".

#include <string>
#include <string_view>

namespace tolvane::text {

// Each code point takes its full default upper-case mapping (one to three code
// points); bytes that are not well-formed UTF-8 are kept as they are.
std::string full_upper_case(std::string_view utf8);

}  // namespace tolvane::text
