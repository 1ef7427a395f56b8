#pragma once
// Debug forms used in diagnostics and in the JSON reader's error texts.
//
//   append_debug_quoted(out, "a\"b\n") -> "a\"b\n" in double quotes with \" \\ \n \r \t \0
//                                          and \u{..} for other control characters

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::json {

void append_debug_quoted(std::string& out, std::string_view text);
std::string debug_quoted(std::string_view text);

// None, or Some("...").
std::string debug_optional_text(const std::optional<std::string>& text);
// None, or Some(1.5) with the debug number form.
std::string debug_optional_number(const std::optional<double>& value);

}  // namespace tolvane::json
