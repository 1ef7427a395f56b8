#include "config/toml_credentials.hpp"

#include "text/utf8.hpp"

#include <optional>

namespace tolvane {
namespace {

// Deeper than the parser's own nesting limit.
constexpr int max_depth = 512;

// Values at these positions of `broker = [...]` and beyond are the user name and password.
constexpr std::size_t first_positional_credential = 4;

bool is_credential_path(const std::vector<std::string>& path) {
    return path.size() >= 2 && path[0] == "broker" && (path[1] == "username" || path[1] == "password");
}

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Follows statements, keys and values far enough to place the credential
// values; it is more lenient than a parser and starts afresh on the next line
// when a statement cannot be followed.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::vector<ByteSpan> run() {
        for (;;) {
            skip_blank_lines();
            if (at_end()) return std::move(found_);
            open_secret_.reset();
            bool ok = peek() == '[' ? header() : key_value(table_, 0);
            if (ok) ok = end_of_line();
            if (!ok) recover();
        }
    }

private:
    // The statement broke off here: whatever follows a credential value on
    // this line may still be a piece of it.
    void recover() {
        std::size_t stop = text_.find('\n', pos_);
        if (stop == std::string_view::npos) stop = text_.size();
        if (open_secret_) found_.push_back(ByteSpan{*open_secret_, stop});
        pos_ = stop;
    }

    void secret_from(std::size_t start) {
        if (!open_secret_) open_secret_ = start;
    }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
    bool starts_with(std::string_view s) const { return text_.substr(pos_).starts_with(s); }
    bool at_newline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }

    void skip_spaces() {
        while (peek() == ' ' || peek() == '\t') ++pos_;
    }
    void skip_comment() {
        if (peek() != '#') return;
        while (!at_end() && peek() != '\n') ++pos_;
    }
    void skip_blank_lines() {
        for (;;) {
            skip_spaces();
            skip_comment();
            if (!at_newline()) return;
            pos_ += peek() == '\r' ? 2 : 1;
        }
    }
    bool end_of_line() {
        skip_spaces();
        skip_comment();
        if (at_end()) return true;
        if (!at_newline()) return false;
        pos_ += peek() == '\r' ? 2 : 1;
        return true;
    }

    // Strings stop at a line break without taking it, so that recovery ends on that line.
    bool basic_string(std::string* out) {
        ++pos_;
        while (!at_end() && peek() != '\n') {
            const char c = text_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                if (out) *out += c;
                continue;
            }
            if (!escape(out)) return false;
        }
        return false;
    }

    bool escape(std::string* out) {
        constexpr std::pair<char, char> simple[] = {{'b', '\b'}, {'t', '\t'}, {'n', '\n'}, {'f', '\f'},
                                                    {'r', '\r'}, {'"', '"'},  {'\\', '\\'}, {'e', '\x1B'}};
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
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (out) append_utf8(*out, code);
        return true;
    }

    bool literal_string(std::string* out) {
        ++pos_;
        while (!at_end() && peek() != '\n') {
            const char c = text_[pos_++];
            if (c == '\'') return true;
            if (out) *out += c;
        }
        return false;
    }

    // Ends at the first run of three or more quotes (up to two of them still belong to the text).
    bool multi_line_string(char quote, bool escapes) {
        pos_ += 3;
        while (!at_end()) {
            const char c = text_[pos_];
            if (escapes && c == '\\') {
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

    bool key(std::vector<std::string>& out) {
        for (;;) {
            skip_spaces();
            std::string name;
            const std::size_t start = pos_;
            if (peek() == '"') {
                if (!basic_string(&name)) return false;
            } else if (peek() == '\'') {
                if (!literal_string(&name)) return false;
            } else {
                while (is_bare_key_char(peek())) name += text_[pos_++];
                if (pos_ == start) return false;
            }
            out.push_back(std::move(name));
            skip_spaces();
            if (peek() != '.') return true;
            ++pos_;
        }
    }

    bool header() {
        ++pos_;
        const bool is_array = peek() == '[';
        if (is_array) ++pos_;
        std::vector<std::string> keys;
        if (!key(keys) || peek() != ']') return false;
        ++pos_;
        if (is_array) {
            if (peek() != ']') return false;
            ++pos_;
        }
        // An element of `[[broker]]` holds the same keys as `[broker]`.
        table_ = std::move(keys);
        return true;
    }

    bool key_value(const std::vector<std::string>& table, int depth) {
        std::vector<std::string> path = table;
        if (!key(path)) return false;
        const bool secret = is_credential_path(path);
        if (peek() != '=') {
            // "password: ..." or "password "x"": the rest of the line is what the value would be.
            if (secret) secret_from(pos_);
            return false;
        }
        ++pos_;
        skip_spaces();
        return value(path, depth, secret);
    }

    bool value(const std::vector<std::string>& path, int depth, bool secret) {
        if (depth > max_depth) return false;
        const std::size_t start = pos_;
        if (secret) secret_from(start);
        bool ok = false;
        switch (peek()) {
        case '"': ok = starts_with("\"\"\"") ? multi_line_string('"', true) : basic_string(nullptr); break;
        case '\'': ok = starts_with("'''") ? multi_line_string('\'', false) : literal_string(nullptr); break;
        case '[': ok = array(path, depth); break;
        case '{': ok = inline_table(path, depth); break;
        default: ok = scalar(); break;
        }
        if (ok && secret) found_.push_back(ByteSpan{start, pos_});
        return ok;
    }

    bool scalar() {
        auto ends = [](char c) {
            return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}' ||
                   c == '#';
        };
        const std::size_t start = pos_;
        while (!at_end() && !ends(peek())) ++pos_;
        if (pos_ == start) return false;
        // A date and a time may be separated by one space.
        const std::string_view word = text_.substr(start, pos_ - start);
        if (word.size() == 10 && word[4] == '-' && word[7] == '-' && peek() == ' ' && peek(1) >= '0' && peek(1) <= '9') {
            ++pos_;
            while (!at_end() && !ends(peek())) ++pos_;
        }
        return true;
    }

    bool array(const std::vector<std::string>& path, int depth) {
        const bool positional = path.size() == 1 && path[0] == "broker";
        // Keys of inline tables inside an array are no credentials of their own.
        std::vector<std::string> element_path = path;
        element_path.emplace_back();
        ++pos_;
        for (std::size_t index = 0;; ++index) {
            skip_blank_lines();
            if (peek() == ']') break;
            if (!value(element_path, depth + 1, positional && index >= first_positional_credential)) return false;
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

    bool inline_table(const std::vector<std::string>& path, int depth) {
        ++pos_;
        skip_blank_lines();
        if (peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            if (!key_value(path, depth + 1)) return false;
            skip_blank_lines();
            if (peek() == ',') {
                ++pos_;
                skip_blank_lines();
                continue;
            }
            if (peek() != '}') return false;
            ++pos_;
            return true;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<std::string> table_;
    std::optional<std::size_t> open_secret_;  // where the first credential value of this statement began
    std::vector<ByteSpan> found_;
};

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// How the parser quotes the text: what follows each opener is starred out.
enum class Quoted { one_character, to_quote, digits };
struct Opener {
    std::string_view text;
    Quoted quoted;
};
constexpr Opener openers[] = {
    {"saw '", Quoted::one_character},      // "expected ..., saw 'x'"
    {"sequence '\\", Quoted::one_character},  // "unknown escape sequence '\q'"
    {"interpret '", Quoted::to_quote},      // "... trying to interpret '12x' as a value"
    {": '", Quoted::to_quote},              // "Error while parsing integer: '99999999999999999999' is not ..."
    {"saw ", Quoted::digits},               // "expected month between 1 and 12 (inclusive), saw 13"
};

}  // namespace

std::vector<ByteSpan> find_credential_values(std::string_view document) { return Scanner(document).run(); }

std::string mask_quoted_text(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    std::size_t i = 0;
    auto star_to = [&](std::size_t end) {
        for (; i < end; ++i)
            if (!is_continuation(message[i])) out += '*';
    };
    auto star_to_quote = [&] {
        const auto quote = message.find('\'', i);
        star_to(quote == std::string_view::npos ? message.size() : quote);
    };
    while (i < message.size()) {
        const Opener* opener = nullptr;
        for (const auto& candidate : openers)
            if (message.substr(i).starts_with(candidate.text)) {
                opener = &candidate;
                break;
            }
        if (opener == nullptr) {
            out += message[i++];
            continue;
        }
        out += opener->text;
        i += opener->text.size();
        switch (opener->quoted) {
        case Quoted::one_character: {
            if (i >= message.size()) break;
            std::size_t end = i + 1;
            while (end < message.size() && is_continuation(message[end])) ++end;
            // A quoted quote is one character too; anything longer (a control character's name) runs to the quote.
            if (end < message.size() && message[end] == '\'') star_to(end);
            else star_to_quote();
            break;
        }
        case Quoted::to_quote: star_to_quote(); break;
        case Quoted::digits: {
            std::size_t end = i;
            while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
            star_to(end);
            break;
        }
        }
    }
    return out;
}

}  // namespace tolvane
