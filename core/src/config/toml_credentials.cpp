#include "config/toml_credentials.hpp"

#include "config/toml_text.hpp"

#include <algorithm>
#include <cctype>

namespace tolvane {
namespace {

// Deeper than the parser's own nesting limit.
constexpr int max_depth = 512;

// Values at these positions of `broker = [...]` and beyond are the user name and password.
constexpr std::size_t first_positional_credential = 4;

bool is_credential_name(std::string_view name) { return name == "username" || name == "password"; }

// `broker.password` or a path below it.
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

std::size_t first_foreign_break(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at)
        if (is_foreign_break(text, at)) return at;
    return text.size();
}

// Follows the text as far as it is certain. The text it is given ends where
// certainty ends: a statement still open there breaks off.
class Scanner : TomlCursor {
public:
    Scanner(std::string_view text, std::size_t limit)
        : TomlCursor(text.substr(0, limit)), whole_text_(limit >= text.size()) {}

    std::vector<ByteSpan> run() {
        std::size_t shown_from = 0;
        for (;;) {
            skip_blank_lines();
            if (at_end()) {
                show(shown_from, pos());
                break;
            }
            const std::size_t start = pos();
            secrets_.clear();
            prefix_end_ = start;
            bool ok = peek() == '[' ? header() : key_value(table_, 0);
            // Cut off at the end of the certain text, a statement is not known to end there.
            if (ok) ok = end_of_line() && (whole_text_ || text()[pos() - 1] == '\n');
            if (!ok) {
                show(shown_from, prefix_end_);
                break;
            }
            std::sort(secrets_.begin(), secrets_.end(),
                      [](const ByteSpan& a, const ByteSpan& b) { return a.start < b.start; });
            for (const auto& secret : secrets_) {
                show(shown_from, secret.start);
                shown_from = std::max(shown_from, secret.end);
            }
            show(shown_from, pos());
            shown_from = pos();
        }
        return std::move(shown_);
    }

private:
    void show(std::size_t from, std::size_t to) {
        if (from >= to) return;
        if (!shown_.empty() && shown_.back().end == from) shown_.back().end = to;
        else shown_.push_back(ByteSpan{from, to});
    }

    bool header() {
        const std::size_t start = pos();
        advance();
        const bool is_array = peek() == '[';
        if (is_array) advance();
        std::vector<TomlKeySegment> segments;
        if (!key(segments) || peek() != ']') return false;
        advance();
        if (is_array) {
            if (peek() != ']') return false;
            advance();
        }
        // An element of `[[broker]]` holds the same keys as `[broker]`.
        table_.clear();
        for (auto& segment : segments) table_.push_back(std::move(segment.name));
        if (is_credential_path(table_)) secrets_.push_back(ByteSpan{start, pos()});
        else prefix_end_ = pos();
        return true;
    }

    bool key_value(const std::vector<std::string>& table, int depth) {
        const std::size_t start = pos();
        std::vector<TomlKeySegment> segments;
        if (!key(segments) || peek() != '=') return false;
        advance();
        skip_spaces();
        // Where the credential begins: its value, or the names below it.
        std::optional<std::size_t> secret_from;
        std::vector<std::string> path = table;
        if (is_credential_path(table)) secret_from = start;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            path.push_back(segments[i].name);
            if (!secret_from && is_credential_path(path))
                secret_from = i + 1 == segments.size() ? pos() : segments[i].span.end;
        }
        if (depth == 0 && (!secret_from || *secret_from == pos())) prefix_end_ = pos();
        if (!value(path, depth)) return false;
        if (secret_from) secrets_.push_back(ByteSpan{*secret_from, pos()});
        return true;
    }

    bool value(const std::vector<std::string>& path, int depth) {
        if (depth > max_depth) return false;
        switch (peek()) {
        case '"':
        case '\'': return string_value();
        case '[': return array(path, depth);
        case '{': return inline_table_entries([&] { return key_value(path, depth + 1); });
        default: return scalar();
        }
    }

    bool array(const std::vector<std::string>& path, int depth) {
        const bool positional = path.size() == 1 && path[0] == "broker";
        std::vector<std::string> element_path = path;
        element_path.emplace_back();
        return array_values([&](std::size_t index) {
            const std::size_t start = pos();
            // `broker = [{ ... }]` is `[[broker]]` written inline: its keys are broker's.
            if (positional && peek() == '{' && index < first_positional_credential) return value(path, depth + 1);
            const bool secret = positional && (index >= first_positional_credential || peek() == '[');
            if (!value(element_path, depth + 1)) return false;
            if (secret) secrets_.push_back(ByteSpan{start, pos()});
            return true;
        });
    }

    bool whole_text_;
    std::vector<std::string> table_;
    std::size_t prefix_end_ = 0;      // how much of the current statement is shown should it break off
    std::vector<ByteSpan> secrets_;   // the current statement's hidden stretches
    std::vector<ByteSpan> shown_;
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

ShownText::ShownText(std::string_view document, std::optional<std::size_t> parser_stop) {
    std::size_t limit = first_foreign_break(document);
    if (parser_stop) limit = std::min(limit, *parser_stop);
    shown_ = Scanner(document, limit).run();
    std::size_t from = 0;
    for (const auto& span : shown_) {
        if (from < span.start) hidden_.push_back(ByteSpan{from, span.start});
        from = span.end;
    }
    if (from < document.size()) hidden_.push_back(ByteSpan{from, document.size()});
}

bool ShownText::shows(ByteSpan span) const {
    auto after = std::upper_bound(shown_.begin(), shown_.end(), span.start,
                                  [](std::size_t at, const ByteSpan& s) { return at < s.start; });
    if (after == shown_.begin()) return false;
    const ByteSpan& s = *(after - 1);
    return span.start < s.end && span.end <= s.end;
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
