#pragma once
// Parsing JSON text into nlohmann values, with the nesting limit enforced while
// reading (nlohmann itself has no limit, and copying or writing a very deep
// value overflows the stack).
//
//   JsonResult<Json> v = parse_json(text);              // whole text, one value
//   JsonResult<Json> v = parse_json(text, 127);         // explicit limit
//
// Errors carry the reader's texts ("EOF while parsing a value", "expected `,` or `}`",
// "trailing characters", "recursion limit exceeded", ...) and a line/column.
// Integers without fraction or exponent become number_unsigned (>= 0) or
// number_integer (< 0) when they fit in 64 bits, otherwise number_float; a
// number too large for a double is an error ("number out of range"). Strings must
// be valid UTF-8. A key repeated in one object keeps its last value.
//
// JsonTextReader is the pull interface under it, used by the record reader to
// read records straight from text (text order, repeated keys visible, members
// that are skipped are not depth-limited):
//
//   JsonTextReader r(text, max_depth);
//   r.peek();                      // next non-blank byte, -1 at the end
//   r.read_value();                // one whole value, depth counted from here
//   r.skip_value();                // one value, syntax-checked, nothing built
//   r.begin_object(); while (auto key = r.next_key()) ... ; r.next_value_colon() ...
//   r.finish();                    // only blanks may follow

#include "json/json_error.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::json {

using Json = nlohmann::json;

// The JSON reader's own limit: 127 nested arrays/objects are read, the 128th fails.
inline constexpr int standard_max_depth = 127;

JsonResult<Json> parse_json(std::string_view text, int max_depth = standard_max_depth);

// The reader keeps a view of the text: the text must outlive it.
class JsonTextReader {
public:
    explicit JsonTextReader(std::string_view text, int max_depth = standard_max_depth);

    // Next byte after blanks (not consumed), or -1 at the end of the text.
    int peek();

    // Reads one whole value.
    JsonResult<Json> read_value();
    // Reads and discards one value; no nesting limit, nothing is built.
    JsonStatus skip_value();
    // Succeeds when only blanks are left.
    JsonStatus finish();

    // Object reading: begin_object() consumes "{"; next_key() gives the next
    // key (consuming "," before it when needed) or nullopt after the closing
    // "}"; expect_colon() must follow each key before its value is read.
    JsonStatus begin_object();
    JsonResult<std::optional<std::string>> next_key();
    JsonStatus expect_colon();

    // Array reading: begin_array() consumes "["; next_element() tells whether
    // another element follows (consuming "," before it) or consumes "]".
    JsonStatus begin_array();
    JsonResult<bool> next_element();

    // An error at the current position.
    JsonError error_here(std::string message) const;
    // An error at the next non-blank byte (counted as read).
    JsonError error_at_next(std::string message);
    // Sets the current position on an error that has none.
    JsonError positioned(JsonError error) const;

private:
    JsonResult<Json> parse_any();
    JsonResult<std::string> parse_string();
    JsonResult<Json> parse_number();
    JsonStatus parse_literal(std::string_view word);
    JsonStatus enter();
    void skip_blanks();
    JsonPosition position_of(std::size_t offset) const;

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    int max_depth_;
    // Per open container: whether the first member/element was already read.
    std::string first_flags_;
};

}  // namespace tolvane::json
