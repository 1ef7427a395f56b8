#pragma once
// The lexical layer under the TOML text scanners: a place in the text, blanks
// and comments, strings, dotted keys and bare values. It follows the text
// without judging it: the scanners above it decide what a statement means.

#include "config/toml_error.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

bool is_toml_bare_key_char(char c);
// A control character other than tab: TOML takes none but in a line break.
bool is_toml_control(char c);

struct TomlKeySegment {
    std::string name;  // decoded
    ByteSpan span;     // as written
};

class TomlCursor {
public:
    explicit TomlCursor(std::string_view text) : text_(text) {}

    std::string_view text() const { return text_; }
    std::size_t pos() const { return pos_; }
    void advance(std::size_t count = 1) { pos_ += count; }
    void seek(std::size_t pos) { pos_ = pos; }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
    bool starts_with(std::string_view s) const { return text_.substr(pos_).starts_with(s); }
    bool at_newline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }
    void skip_newline() { pos_ += peek() == '\r' ? 2 : 1; }

    void skip_spaces() {
        while (peek() == ' ' || peek() == '\t') ++pos_;
    }
    void skip_comment();
    // Spaces, comments and line breaks, as between statements and between array values.
    void skip_blank_lines();
    // What may follow a statement: spaces, a comment, then a line break or the end.
    bool end_of_line();

    // A basic or literal string at its quote, decoded into `out` unless that is
    // null. It stops at a line break without taking it, so that a scan starting
    // afresh on the next line finds that line.
    bool single_line_string(std::string* out);
    // A string value of any of the four kinds, at its opening quote; not decoded.
    bool string_value();
    // A key of one or more dotted segments, appended to `out`; spaces around the dots are taken.
    bool key(std::vector<TomlKeySegment>& out);
    // A number, boolean or date-time: the word up to where a value ends.
    bool scalar();

    // An array at its opening bracket; `value(index)` reads each of its values.
    template <class Value>
    bool array_values(Value&& value) {
        ++pos_;
        for (std::size_t index = 0;; ++index) {
            skip_blank_lines();
            if (peek() == ']') break;
            if (!value(index)) return false;
            skip_blank_lines();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() != ']') return false;
            break;
        }
        ++pos_;
        return true;
    }

    // An inline table at its opening brace; `key_value()` reads each of its
    // entries. It stays on one line: TOML takes no line break or comment there.
    template <class KeyValue>
    bool inline_table_entries(KeyValue&& key_value) {
        ++pos_;
        skip_spaces();
        if (peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            if (!key_value()) return false;
            skip_spaces();
            if (peek() == ',') {
                ++pos_;
                skip_spaces();
                continue;
            }
            if (peek() != '}') return false;
            ++pos_;
            return true;
        }
    }

private:
    bool escape(std::string* out);
    // Ends at the first run of three or more quotes (up to two of them still belong to the text).
    bool multi_line_string(char quote, bool escapes);

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace tolvane
