#include "config/toml_credentials.hpp"

#include "config/toml_text.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

namespace tolvane {
namespace {

// Deeper than the parser's own nesting limit.
constexpr int max_depth = 512;

// Values at these positions of `broker = [...]` and beyond are the user name and password.
constexpr std::size_t first_positional_credential = 4;

// The longest way to quote either name: eight `\UXXXXXXXX` escapes between two quotes.
constexpr std::size_t longest_quoted_name = 2 + 8 * 10;

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

bool is_credential_name(std::string_view name) { return name == "username" || name == "password"; }

bool is_credential_path(const std::vector<std::string>& path) {
    return path.size() >= 2 && path[0] == "broker" && is_credential_name(path[1]);
}

// A line break that a reader may have meant and TOML does not take: a lone CR,
// a form feed, a vertical tab, NEL, U+2028 or U+2029.
bool is_foreign_break(std::string_view text, std::size_t at) {
    const char c = text[at];
    if (c == '\f' || c == '\v') return true;
    if (c == '\r') return at + 1 >= text.size() || text[at + 1] != '\n';
    const auto rest = text.substr(at);
    return rest.starts_with("\xC2\x85") || rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9");
}

// Sorted, overlapping stretches joined.
std::vector<ByteSpan> joined(std::vector<ByteSpan> spans) {
    std::sort(spans.begin(), spans.end(), [](const ByteSpan& a, const ByteSpan& b) { return a.start < b.start; });
    std::vector<ByteSpan> out;
    for (const auto& span : spans) {
        if (!out.empty() && span.start <= out.back().end) out.back().end = std::max(out.back().end, span.end);
        else out.push_back(span);
    }
    return out;
}

// Follows statements, keys and values far enough to place the credential
// values; it is more lenient than a parser and starts afresh on the next line
// when a statement cannot be followed. What it cannot follow for certain it
// searches for credential keys alone (`hide_keys_in`).
class Scanner : TomlCursor {
public:
    Scanner(std::string_view text, std::optional<std::size_t> parser_stop)
        : TomlCursor(text, EscapeE::accepted), parser_stop_(parser_stop) {}

    std::vector<ByteSpan> run() {
        for (;;) {
            skip_blank_lines();
            if (at_end()) break;
            const std::size_t start = pos();
            const bool is_header = peek() == '[';
            const bool broker_before = could_be_broker();
            open_secret_.reset();
            bool ok = is_header ? header() : key_value(table_, 0);
            if (ok) ok = end_of_line();
            // A header's own line already belongs to the table it opens; a broken header opens an unknown one.
            if (!ok) recover(start, is_header || broker_before);
            statements_.push_back({start, pos(), is_header ? could_be_broker() : broker_before, could_be_broker()});
        }
        for (std::size_t at = 0; at < text().size(); ++at) {
            if (!is_foreign_break(text(), at)) continue;
            if (could_be_broker_at(at)) uncertain_.push_back({at, line_end_from(text(), at)});
            at = line_end_from(text(), at);
        }
        // Where the parser gave up, its reading of the line is unknown: the whole line is searched.
        if (parser_stop_ && *parser_stop_ <= text().size() && could_be_broker_at(*parser_stop_))
            uncertain_.push_back({line_start_at(text(), *parser_stop_), line_end_from(text(), *parser_stop_)});
        for (const auto& stretch : joined(std::move(uncertain_))) hide_keys_in(stretch);
        return joined(std::move(found_));
    }

private:
    struct Statement {
        std::size_t start = 0;
        std::size_t end = 0;
        bool broker_inside = true;  // whether the table may be `broker` within the statement
        bool broker_after = true;   // ... and after it
    };

    bool could_be_broker() const {
        return !table_known_ || table_.empty() || (table_.size() == 1 && table_[0] == "broker");
    }

    // The statement at or before `at`; none before the first one.
    const Statement* statement_at(std::size_t at) const {
        auto after = std::upper_bound(statements_.begin(), statements_.end(), at,
                                      [](std::size_t p, const Statement& s) { return p < s.start; });
        return after == statements_.begin() ? nullptr : &*(after - 1);
    }
    bool could_be_broker_at(std::size_t at) const {
        const Statement* s = statement_at(at);
        if (s == nullptr) return true;  // the root table, before any statement
        return at < s->end ? s->broker_inside : s->broker_after;
    }

    bool is_credential(const std::vector<std::string>& path) const {
        if (!table_known_) return std::any_of(path.begin(), path.end(), is_credential_name);
        return is_credential_path(path);
    }

    // The statement broke off here: whatever follows a credential value on
    // this line may still be a piece of it, and the statement may hold keys
    // read otherwise by the parser.
    void recover(std::size_t start, bool could_be_broker) {
        const std::size_t stop = line_end_from(text(), pos());
        if (open_secret_) found_.push_back(ByteSpan{*open_secret_, stop});
        if (could_be_broker) uncertain_.push_back(ByteSpan{start, stop});
        table_.clear();
        table_known_ = false;
        seek(stop);
    }

    // Every key in `stretch` that reads as a credential's and is followed by
    // `=`: what follows is hidden.
    void hide_keys_in(ByteSpan stretch) {
        const std::string_view text = this->text();
        for (std::size_t at = stretch.start; at < stretch.end; ++at) {
            std::size_t key_end = none;
            if (is_toml_bare_key_char(text[at])) {
                std::size_t end = at;
                while (end < stretch.end && is_toml_bare_key_char(text[end])) ++end;
                if (is_credential_name(text.substr(at, end - at))) key_end = end;
                // `"a password" = ...`: the quote may close a key that began earlier.
                if (key_end < text.size() && (text[key_end] == '"' || text[key_end] == '\'')) ++key_end;
                at = end - 1;
            } else if (text[at] == '"' || text[at] == '\'') {
                TomlCursor quoted(text.substr(at, std::min(longest_quoted_name, stretch.end - at)), EscapeE::accepted);
                std::string name;
                if (quoted.single_line_string(&name) && is_credential_name(name)) key_end = at + quoted.pos();
            }
            if (key_end == none) continue;
            while (key_end < text.size() && (text[key_end] == ' ' || text[key_end] == '\t')) ++key_end;
            if (key_end < text.size() && text[key_end] == '=') hide_value_from(key_end + 1);
        }
    }

    // From the value's first character to the end of the line, or past the end
    // of a multi-line string opened there.
    void hide_value_from(std::size_t after_equals) {
        TomlCursor value(text(), EscapeE::accepted);
        value.seek(after_equals);
        value.skip_spaces();
        const std::size_t start = value.pos();
        if (start >= hidden_to_end_from_) return;
        std::size_t end = line_end_from(text(), start);
        if (value.starts_with("\"\"\"") || value.starts_with("'''"))
            end = value.string_value() ? std::max(end, line_end_from(text(), value.pos())) : text().size();
        if (end == text().size()) hidden_to_end_from_ = start;
        found_.push_back(ByteSpan{start, end});
    }

    void secret_from(std::size_t start) {
        if (!open_secret_) open_secret_ = start;
    }

    bool key(std::vector<std::string>& out) {
        std::vector<TomlKeySegment> segments;
        if (!TomlCursor::key(segments)) return false;
        for (auto& segment : segments) out.push_back(std::move(segment.name));
        return true;
    }

    bool header() {
        advance();
        const bool is_array = peek() == '[';
        if (is_array) advance();
        std::vector<std::string> keys;
        if (!key(keys) || peek() != ']') return false;
        advance();
        if (is_array) {
            if (peek() != ']') return false;
            advance();
        }
        // An element of `[[broker]]` holds the same keys as `[broker]`.
        table_ = std::move(keys);
        table_known_ = true;
        return true;
    }

    bool key_value(const std::vector<std::string>& table, int depth) {
        std::vector<std::string> path = table;
        if (!key(path)) return false;
        const bool secret = is_credential(path);
        if (peek() != '=') {
            // "password: ..." or "password "x"": the rest of the line is what the value would be.
            if (secret) secret_from(pos());
            return false;
        }
        advance();
        skip_spaces();
        return value(path, depth, secret);
    }

    bool value(const std::vector<std::string>& path, int depth, bool secret) {
        if (depth > max_depth) return false;
        const std::size_t start = pos();
        if (secret) secret_from(start);
        bool ok = false;
        switch (peek()) {
        case '"':
        case '\'': ok = string_value(); break;
        case '[': ok = array(path, depth); break;
        case '{': ok = inline_table(path, depth); break;
        default: ok = scalar(); break;
        }
        if (ok && secret) found_.push_back(ByteSpan{start, pos()});
        return ok;
    }

    bool array(const std::vector<std::string>& path, int depth) {
        const bool positional = path.size() == 1 && path[0] == "broker";
        // Keys of inline tables inside an array are no credentials of their own,
        // but for `broker = [{ ... }]`, which is `[[broker]]` written inline.
        std::vector<std::string> element_path = path;
        element_path.emplace_back();
        return array_values([&](std::size_t index) {
            const bool broker_table = positional && peek() == '{';
            return value(broker_table ? path : element_path, depth + 1,
                         positional && index >= first_positional_credential);
        });
    }

    bool inline_table(const std::vector<std::string>& path, int depth) {
        return inline_table_entries([&] { return key_value(path, depth + 1); });
    }

    std::optional<std::size_t> parser_stop_;
    std::vector<std::string> table_;
    bool table_known_ = true;
    std::optional<std::size_t> open_secret_;  // where the first credential value of this statement began
    std::vector<Statement> statements_;
    std::vector<ByteSpan> uncertain_;
    std::size_t hidden_to_end_from_ = none;
    std::vector<ByteSpan> found_;
};

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// How the parser quotes the text: what follows each opener is starred out.
enum class Quoted { one_character, to_quote, digits, named_to_quote };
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
    {"insert '", Quoted::to_quote},         // "cannot insert 'a.b' into existing inline table"
    {"existing ", Quoted::named_to_quote},  // "cannot redefine existing table 'a.b'", "... existing integer 'a' as ..."
};

}  // namespace

std::vector<ByteSpan> find_credential_values(std::string_view document, std::optional<std::size_t> parser_stop) {
    return Scanner(document, parser_stop).run();
}

bool inside_credential(const std::vector<std::string>& table) { return is_credential_path(table); }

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
        case Quoted::named_to_quote: {
            // The kind of node ("table", "floating-point"), then the key as written.
            std::size_t quote = i;
            while (quote < message.size() &&
                   (std::isalpha(static_cast<unsigned char>(message[quote])) || message[quote] == '-'))
                ++quote;
            if (!message.substr(quote).starts_with(" '")) break;
            out.append(message.substr(i, quote + 2 - i));
            i = quote + 2;
            star_to_quote();
            break;
        }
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
