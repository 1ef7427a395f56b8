/*
 * Scans TOML text piece by piece. TomlCursor holds a view and a byte position, and each scanning
 * method consumes one lexical piece from that position, returns whether it was well formed and
 * leaves the position where it stopped. Only key decodes text, through single_line_string;
 * string_value and scalar just step over a value so that callers can judge it. Callers must place
 * the cursor on the opening quote, bracket or brace first, because those methods take it without
 * checking.
 */
#include "config/toml_text.hpp"

#include "text/utf8.hpp"

#include <algorithm>
#include <utility>

namespace tolvane {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool is_toml_control(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
}

bool is_toml_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void TomlCursor::skip_comment() {
    if (peek() != '#') return;
    // The parser refuses control characters in a comment, a lone CR among them:
    // the comment ends there and what follows is no longer a comment.
    while (!at_end() && !at_newline() && !is_toml_control(peek())) ++pos_;
}

void TomlCursor::skip_blank_lines() {
    for (;;) {
        skip_spaces();
        skip_comment();
        if (!at_newline()) return;
        skip_newline();
    }
}

bool TomlCursor::end_of_line() {
    skip_spaces();
    skip_comment();
    if (at_end()) return true;
    if (!at_newline()) return false;
    skip_newline();
    return true;
}

bool TomlCursor::single_line_string(std::string* out) {
    const char quote = text_[pos_++];
    const bool escapes = quote == '"';
    // A '\n' ends the scan without being consumed, and the string counts as unterminated; a lone
    // '\r' does not stop it.
    while (!at_end() && peek() != '\n') {
        const char c = text_[pos_++];
        if (c == quote) return true;
        if (escapes && c == '\\') {
            if (!escape(out)) return false;
            continue;
        }
        if (out) *out += c;
    }
    return false;
}

bool TomlCursor::escape(std::string* out) {
    // Not `\e`, an escape of the next TOML version that the parser we follow refuses.
    constexpr std::pair<char, char> simple[] = {{'b', '\b'}, {'t', '\t'}, {'n', '\n'}, {'f', '\f'},
                                                {'r', '\r'}, {'"', '"'},  {'\\', '\\'}};
    const char c = peek();
    for (const auto& [name, value] : simple) {
        if (c != name) continue;
        ++pos_;
        if (out) *out += value;
        return true;
    }
    const int digits = c == 'u' ? 4 : c == 'U' ? 8 : 0;
    if (digits == 0) return false;
    ++pos_;
    char32_t code = 0;
    for (int i = 0; i < digits; ++i) {
        const int v = hex_value(peek());
        if (v < 0) return false;
        code = code * 16 + static_cast<char32_t>(v);
        ++pos_;
    }
    // Surrogates and values above U+10FFFF are not scalar values and have no UTF-8 encoding.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    if (out) append_utf8(*out, code);
    return true;
}

bool TomlCursor::multi_line_string(char quote, bool escapes) {
    pos_ += 3;
    while (!at_end()) {
        const char c = text_[pos_];
        if (escapes && c == '\\') {
            // A backslash takes the next byte too, so an escaped quote never counts toward the
            // closing run.
            pos_ = std::min(pos_ + 2, text_.size());
        } else if (c == quote) {
            std::size_t run = 0;
            while (peek() == quote) ++pos_, ++run;
            if (run >= 3) return true;
        } else {
            ++pos_;
        }
    }
    return false;
}

bool TomlCursor::string_value() {
    // Checked before the single-quote forms, because `""` is an empty basic string while `"""`
    // opens a multi-line one.
    if (starts_with("\"\"\"")) return multi_line_string('"', true);
    if (starts_with("'''")) return multi_line_string('\'', false);
    return single_line_string(nullptr);
}

bool TomlCursor::key(std::vector<TomlKeySegment>& out) {
    for (;;) {
        skip_spaces();
        TomlKeySegment segment;
        const std::size_t start = pos_;
        if (peek() == '"' || peek() == '\'') {
            if (!single_line_string(&segment.name)) return false;
        } else {
            while (is_toml_bare_key_char(peek())) segment.name += text_[pos_++];
            if (pos_ == start) return false;
        }
        segment.span = ByteSpan{start, pos_};
        out.push_back(std::move(segment));
        skip_spaces();
        // Spaces on both sides of a dot are skipped, so `a . "b c".d` yields the segments a, b c
        // and d.
        if (peek() != '.') return true;
        ++pos_;
    }
}

bool TomlCursor::scalar() {
    // Not '#': the parser ends a number before a comment but reads "ab#cd" as one broken word.
    auto ends = [](char c) {
        return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}';
    };
    const std::size_t start = pos_;
    while (!at_end() && !ends(peek())) ++pos_;
    if (pos_ == start) return false;
    // A date and a time may be separated by one space.
    const std::string_view word = text_.substr(start, pos_ - start);
    // A word shaped dddd-dd-dd, followed by one space and a digit, takes the next word too, so a
    // date and a time written with a space between them are one scalar.
    if (word.size() == 10 && word[4] == '-' && word[7] == '-' && peek() == ' ' && peek(1) >= '0' && peek(1) <= '9') {
        ++pos_;
        while (!at_end() && !ends(peek())) ++pos_;
    }
    return true;
}

}  // namespace tolvane
