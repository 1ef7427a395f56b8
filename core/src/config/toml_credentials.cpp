#include "config/toml_credentials.hpp"

#include "config/toml_text.hpp"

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

// Follows statements, keys and values far enough to place the credential
// values; it is more lenient than a parser and starts afresh on the next line
// when a statement cannot be followed.
class Scanner : TomlCursor {
public:
    explicit Scanner(std::string_view text) : TomlCursor(text, EscapeE::accepted) {}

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
        std::size_t stop = text().find('\n', pos());
        if (stop == std::string_view::npos) stop = text().size();
        if (open_secret_) found_.push_back(ByteSpan{*open_secret_, stop});
        seek(stop);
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
        return true;
    }

    bool key_value(const std::vector<std::string>& table, int depth) {
        std::vector<std::string> path = table;
        if (!key(path)) return false;
        const bool secret = is_credential_path(path);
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
        // Keys of inline tables inside an array are no credentials of their own.
        std::vector<std::string> element_path = path;
        element_path.emplace_back();
        return array_values([&](std::size_t index) {
            return value(element_path, depth + 1, positional && index >= first_positional_credential);
        });
    }

    bool inline_table(const std::vector<std::string>& path, int depth) {
        return inline_table_entries([&] { return key_value(path, depth + 1); });
    }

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
