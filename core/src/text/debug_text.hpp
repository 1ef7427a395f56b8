#pragma once
// Debug forms used in diagnostics and in the record readers' error texts.
//
//   append_debug_quoted(out, "a\"b\n") -> "a\"b\n" in double quotes with \" \\ \n \r \t \0
//                                          and \u{..} for other control characters

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

void append_debug_quoted(std::string& out, std::string_view text);
// The same for at most `budget` bytes of `text`, which it uses up; it stops
// only between characters and marks a cut with "..." after the closing quote.
void append_debug_quoted(std::string& out, std::string_view text, std::size_t& budget);
std::string debug_quoted(std::string_view text);

// None, or Some("...").
std::string debug_optional_text(const std::optional<std::string>& text);
// None, or Some(1.5) with the debug number form.
std::string debug_optional_number(const std::optional<double>& value);

// ["a", "b"]
std::string debug_list(const std::vector<std::string>& list);

// {"key": value, ...} in the map's own order; a value is a quoted text or
// again such a map.
inline void append_debug_value(std::string& out, const std::string& text) { append_debug_quoted(out, text); }

template <class Map>
void append_debug_value(std::string& out, const Map& map) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : map) {
        if (!first) out += ", ";
        first = false;
        append_debug_quoted(out, key);
        out += ": ";
        append_debug_value(out, value);
    }
    out += '}';
}

template <class Map>
std::string debug_map(const Map& map) {
    std::string out;
    append_debug_value(out, map);
    return out;
}

}  // namespace tolvane
