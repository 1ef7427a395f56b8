/*
 * Hand-written JSON text reader producing Json values and positioned errors. parse_json reads one
 * value with parse_any, and finish rejects anything but blanks after it. The same reader also
 * serves step-by-step callers: begin_object, next_key and expect_colon, or begin_array and
 * next_element, all sharing pos_, depth_ and a stack of first-member flags. Those calls must come
 * in grammar order, and each begin is closed by the next_key or next_element call that meets the
 * closing bracket. skip_value walks nested values with its own stack and no depth limit. Positions
 * are worked out from byte offsets only when an error is built.
 */
#include "json/parse.hpp"

#include "text/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace tolvane::json {

std::string JsonError::text() const {
    if (!position) return message;
    return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

JsonResult<Json> parse_json(std::string_view text, int max_depth) {
    JsonTextReader reader(text, max_depth);
    auto value = reader.read_value();
    if (!value) return value;
    if (auto end = reader.finish(); !end) return std::unexpected(end.error());
    return value;
}

JsonTextReader::JsonTextReader(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

// Only these four bytes count as blanks; any other whitespace byte is left to be rejected by the
// caller.
void JsonTextReader::skip_blanks() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

int JsonTextReader::peek() {
    skip_blanks();
    // Moves pos_ past blanks as a side effect. The byte is read as unsigned so bytes from 0x80 up
    // stay distinct from -1, which marks the end.
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

JsonPosition JsonTextReader::position_of(std::size_t offset) const {
    JsonPosition p;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++p.line;
            line_start = i + 1;
        }
    }
    p.column = offset - line_start;
    return p;
}

JsonError JsonTextReader::error_here(std::string message) const {
    // Points just after the bytes consumed so far.
    return JsonError{std::move(message), position_of(pos_)};
}

JsonError JsonTextReader::error_at_next(std::string message) {
    skip_blanks();
    // Counts the offending byte as read. In "[1 2]" the '2' sits at offset 3, so "expected `,` or
    // `]`" is reported at column 4.
    return JsonError{std::move(message), position_of(pos_ < text_.size() ? pos_ + 1 : pos_)};
}

JsonError JsonTextReader::positioned(JsonError error) const {
    // An error that already carries a position keeps it.
    if (!error.position) error.position = position_of(pos_);
    return error;
}

JsonStatus JsonTextReader::finish() {
    if (peek() != -1) return std::unexpected(error_at_next("trailing characters"));
    return {};
}

JsonStatus JsonTextReader::enter() {
    // Checked before consuming the bracket. With max_depth 2, the third opening bracket of "[[["
    // fails.
    if (depth_ >= max_depth_) return std::unexpected(error_at_next("recursion limit exceeded"));
    ++depth_;
    return {};
}

JsonStatus JsonTextReader::begin_object() {
    if (peek() != '{') return std::unexpected(error_at_next("expected `{`"));
    if (auto s = enter(); !s) return s;
    ++pos_;
    // '1' marks a container with no member read yet; next_key and next_element turn it into '0'.
    first_flags_.push_back('1');
    return {};
}

JsonStatus JsonTextReader::begin_array() {
    if (peek() != '[') return std::unexpected(error_at_next("expected `[`"));
    if (auto s = enter(); !s) return s;
    ++pos_;
    first_flags_.push_back('1');
    return {};
}

JsonResult<std::optional<std::string>> JsonTextReader::next_key() {
    const bool first = first_flags_.back() == '1';
    // Cleared before looking at the next byte, so every later call needs a comma first.
    first_flags_.back() = '0';
    int c = peek();
    if (c == -1) return std::unexpected(error_here("EOF while parsing an object"));
    // The closing brace pops the flag and the depth taken by begin_object, and returns an empty
    // key to mark the end; "{}" ends on the first call.
    if (c == '}') {
        ++pos_;
        first_flags_.pop_back();
        --depth_;
        return std::optional<std::string>{};
    }
    if (!first) {
        if (c != ',') return std::unexpected(error_at_next("expected `,` or `}`"));
        ++pos_;
        c = peek();
        // Rejects input such as {"a":1,}.
        if (c == '}') return std::unexpected(error_at_next("trailing comma"));
        if (c == -1) return std::unexpected(error_here("EOF while parsing a value"));
    }
    // parse_string expects pos_ on the opening quote, which peek has left it on.
    if (c != '"') return std::unexpected(error_at_next("key must be a string"));
    auto key = parse_string();
    if (!key) return std::unexpected(key.error());
    return std::optional<std::string>{std::move(*key)};
}

JsonStatus JsonTextReader::expect_colon() {
    const int c = peek();
    if (c == -1) return std::unexpected(error_here("EOF while parsing an object"));
    if (c != ':') return std::unexpected(error_at_next("expected `:`"));
    ++pos_;
    return {};
}

JsonResult<bool> JsonTextReader::next_element() {
    const bool first = first_flags_.back() == '1';
    first_flags_.back() = '0';
    int c = peek();
    if (c == -1) return std::unexpected(error_here("EOF while parsing a list"));
    // Closes the array and undoes begin_array, as next_key does for objects.
    if (c == ']') {
        ++pos_;
        first_flags_.pop_back();
        --depth_;
        return false;
    }
    if (!first) {
        if (c != ',') return std::unexpected(error_at_next("expected `,` or `]`"));
        ++pos_;
        c = peek();
        if (c == ']') return std::unexpected(error_at_next("trailing comma"));
        if (c == -1) return std::unexpected(error_here("EOF while parsing a value"));
    }
    return true;
}

JsonResult<Json> JsonTextReader::read_value() {
    return parse_any();
}

JsonResult<Json> JsonTextReader::parse_any() {
    const int c = peek();
    switch (c) {
    case -1: return std::unexpected(error_here("EOF while parsing a value"));
    case 'n':
        if (auto s = parse_literal("null"); !s) return std::unexpected(s.error());
        return Json(nullptr);
    case 't':
        if (auto s = parse_literal("true"); !s) return std::unexpected(s.error());
        return Json(true);
    case 'f':
        if (auto s = parse_literal("false"); !s) return std::unexpected(s.error());
        return Json(false);
    case '"': {
        auto s = parse_string();
        if (!s) return std::unexpected(s.error());
        return Json(std::move(*s));
    }
    case '[': {
        if (auto s = begin_array(); !s) return std::unexpected(s.error());
        Json array = Json::array();
        // Elements are pushed straight into the stored array through this reference.
        auto& elements = array.get_ref<Json::array_t&>();
        for (;;) {
            auto more = next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            auto element = parse_any();
            // A failed element is returned as it is; its error already has a position.
            if (!element) return element;
            elements.push_back(std::move(*element));
        }
        return array;
    }
    case '{': {
        if (auto s = begin_object(); !s) return std::unexpected(s.error());
        Json object = Json::object();
        auto& members = object.get_ref<Json::object_t&>();
        for (;;) {
            auto key = next_key();
            if (!key) return std::unexpected(key.error());
            if (!*key) break;
            if (auto s = expect_colon(); !s) return std::unexpected(s.error());
            auto member = parse_any();
            if (!member) return member;
            // On a duplicate key the later value replaces the earlier one.
            members[std::move(**key)] = std::move(*member);
        }
        return object;
    }
    default:
        // A number must start with '-' or a digit, so "+1" or ".5" fail as "expected value".
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
        return std::unexpected(error_at_next("expected value"));
    }
}

JsonStatus JsonTextReader::parse_literal(std::string_view word) {
    for (char expected : word) {
        if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
        if (text_[pos_] != expected) {
            // The mismatching byte is counted as read, so in "nuxl" the error points just past the
            // 'x'.
            ++pos_;
            return std::unexpected(error_here("expected ident"));
        }
        ++pos_;
    }
    return {};
}

JsonResult<Json> JsonTextReader::parse_number() {
    // Grammar: optional minus, then 0 alone or digits starting 1-9, an optional fraction, and an
    // optional exponent with an optional sign.
    const std::size_t start = pos_;
    auto digit_at = [&](std::size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
    // Moves one past the offending byte before reporting, or reports EOF when the text ended. "01"
    // fails with "invalid number" at column 2.
    auto invalid = [&] {
        if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
        ++pos_;
        return std::unexpected(error_here("invalid number"));
    };
    // The caller has checked that pos_ is on '-' or a digit.
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (!digit_at(pos_)) return invalid();
    if (text_[pos_] == '0') {
        ++pos_;
        if (digit_at(pos_)) return invalid();
    } else {
        while (digit_at(pos_)) ++pos_;
    }
    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        integral = false;
        ++pos_;
        if (!digit_at(pos_)) return invalid();
        while (digit_at(pos_)) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        integral = false;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digit_at(pos_)) return invalid();
        while (digit_at(pos_)) ++pos_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // Integers are tried as int64 when negative and as uint64 otherwise. from_chars fails when the
    // value does not fit, so 18446744073709551616 falls through to a double.
    if (integral) {
        if (negative) {
            std::int64_t v = 0;
            auto [p, ec] = std::from_chars(first, last, v);
            if (ec == std::errc() && p == last) return Json(v);
        } else {
            std::uint64_t v = 0;
            auto [p, ec] = std::from_chars(first, last, v);
            if (ec == std::errc() && p == last) return Json(v);
        }
    }
    // Too long for 64 bits, or a fraction/exponent: a double. strtod rounds
    // underflow to zero and reports overflow as infinity.
    const std::string copy(first, last);
    const double v = std::strtod(copy.c_str(), nullptr);
    // "1e400" fails here, while "1e-400" parses as 0.
    if (!std::isfinite(v)) return std::unexpected(error_here("number out of range"));
    return Json(v);
}

JsonResult<std::string> JsonTextReader::parse_string() {
    // Precondition: pos_ is on the opening quote.
    ++pos_;  // opening quote
    std::string out;
    auto hex4 = [&]() -> std::optional<unsigned> {
        if (pos_ + 4 > text_.size()) {
            // A short escape moves pos_ to the end, so the caller reports EOF rather than a bad
            // escape.
            pos_ = text_.size();
            return std::nullopt;
        }
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            // pos_ advances even past a bad hex digit, so the error position falls just after it.
            const char c = text_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else return std::nullopt;
        }
        return v;
    };
    for (;;) {
        // Copy the run of plain bytes in one go.
        const std::size_t run = pos_;
        while (pos_ < text_.size()) {
            const unsigned char c = static_cast<unsigned char>(text_[pos_]);
            // Bytes from 0x80 up are copied raw here and checked as UTF-8 once the string ends.
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        out.append(text_.substr(run, pos_ - run));
        if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
        const char c = text_[pos_++];
        if (c == '"') break;
        // Only a raw control byte reaches this point, since the quote and backslash were handled
        // above.
        if (c != '\\') return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
        if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
        const char e = text_[pos_++];
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            auto unit = hex4();
            if (!unit) return std::unexpected(error_here(pos_ >= text_.size() ? "EOF while parsing a string" : "invalid escape"));
            char32_t code = *unit;
            // A low surrogate is rejected when it comes without a preceding high one.
            if (code >= 0xDC00 && code <= 0xDFFF) return std::unexpected(error_here("lone leading surrogate in hex escape"));
            if (code >= 0xD800 && code <= 0xDBFF) {
                if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                    return std::unexpected(error_here("unexpected end of hex escape"));
                }
                pos_ += 2;
                auto low = hex4();
                if (!low) return std::unexpected(error_here("invalid escape"));
                if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(error_here("lone leading surrogate in hex escape"));
                code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
            }
            append_utf8(out, code);
            break;
        }
        default: return std::unexpected(error_here("invalid escape"));
        }
    }
    // Escapes always append valid UTF-8, so only raw bytes can fail this check; the error points
    // past the closing quote.
    if (!is_valid_utf8(out)) return std::unexpected(error_here("invalid unicode code point"));
    return out;
}

JsonStatus JsonTextReader::skip_value() {
    // Iterative: skipped values may nest without limit.
    std::vector<char> open;  // '{' or '['
    // False after a container closes, so the loop goes straight to checking the enclosing
    // container.
    bool expect_value = true;
    for (;;) {
        if (expect_value) {
            const int c = peek();
            if (c == '{' || c == '[') {
                ++pos_;
                open.push_back(static_cast<char>(c));
                const int n = peek();
                // An empty container is closed at once and then treated as one complete value.
                if (n == (c == '{' ? '}' : ']')) {
                    ++pos_;
                    open.pop_back();
                } else if (c == '{') {
                    if (n == -1) return std::unexpected(error_here("EOF while parsing an object"));
                    if (n != '"') return std::unexpected(error_at_next("key must be a string"));
                    if (auto k = parse_string(); !k) return std::unexpected(k.error());
                    if (auto s = expect_colon(); !s) return s;
                    // The key and colon are read and dropped, and the loop comes back for the
                    // member's value.
                    continue;
                } else {
                    continue;
                }
            } else if (c == '"') {
                if (auto s = parse_string(); !s) return std::unexpected(s.error());
            } else {
                // Scalars: reuse the full parser (no nesting involved).
                if (c != -1 && c != 'n' && c != 't' && c != 'f' && c != '-' && !(c >= '0' && c <= '9')) {
                    return std::unexpected(error_at_next("expected value"));
                }
                if (auto v = parse_any(); !v) return std::unexpected(v.error());
            }
        }
        // After a complete value: close containers or move to the next member.
        if (open.empty()) return {};
        const int c = peek();
        const char kind = open.back();
        // Running out of text inside a container is reported by the kind of the innermost open
        // one.
        if (c == -1) return std::unexpected(error_here(kind == '{' ? "EOF while parsing an object" : "EOF while parsing a list"));
        if (c == (kind == '{' ? '}' : ']')) {
            ++pos_;
            open.pop_back();
            // A closed container is a complete value for the container around it.
            expect_value = false;
            continue;
        }
        if (c != ',') return std::unexpected(error_at_next(kind == '{' ? "expected `,` or `}`" : "expected `,` or `]`"));
        ++pos_;
        const int n = peek();
        if (n == (kind == '{' ? '}' : ']')) return std::unexpected(error_at_next("trailing comma"));
        if (kind == '{') {
            // After a comma inside an object, the next key and its colon are consumed before the
            // value.
            if (n == -1) return std::unexpected(error_here("EOF while parsing a value"));
            if (n != '"') return std::unexpected(error_at_next("key must be a string"));
            if (auto k = parse_string(); !k) return std::unexpected(k.error());
            if (auto s = expect_colon(); !s) return s;
        }
        expect_value = true;
    }
}

}  // namespace tolvane::json
