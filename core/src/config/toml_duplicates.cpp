#include "config/toml_duplicates.hpp"

#include "text/utf8.hpp"

#include <map>
#include <memory>
#include <vector>

namespace tolvane {
namespace {

// Deeper than the parser's own nesting limit: a document it refused for a
// redefinition never gets here.
constexpr int max_depth = 512;

struct Node {
    enum class Kind { value, table, table_array };
    // How a table came to be: it decides whether a later header or dotted key may add to it.
    enum class Origin { header, implicit, dotted, inline_table };

    Kind kind = Kind::value;
    Origin origin = Origin::header;
    std::map<std::string, std::unique_ptr<Node>> children;
    std::vector<std::unique_ptr<Node>> elements;  // the tables of a table array
};

struct Segment {
    std::string name;  // decoded
    ByteSpan span;     // as written
};

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A key as it would be written: bare when it can be, else a quoted string.
std::string key_text(std::string_view key) {
    bool bare = !key.empty();
    for (char c : key) bare = bare && is_bare_key_char(c);
    if (bare) return std::string(key);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (char c : key) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (u < 0x20 || u == 0x7F) out += std::string("\\u00") + hex[u >> 4] + hex[u & 0xF];
        else out += c;
    }
    return out + "\"";
}

std::string table_text(const std::vector<std::string>& path) {
    if (path.empty()) return "document root";
    std::string out = "table `";
    for (std::size_t i = 0; i < path.size(); ++i) out += (i ? "." : "") + key_text(path[i]);
    return out + "`";
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::optional<DuplicateKey> run() {
        Node root;
        root.kind = Node::Kind::table;
        Node* table = &root;
        std::vector<std::string> path;
        for (;;) {
            skip_blank_lines();
            if (at_end()) return std::nullopt;
            const bool ok = peek() == '[' ? header(root, table, path) : key_value(*table, path, 0);
            if (!ok) return found_;
            if (!end_of_line()) return std::nullopt;
        }
    }

private:
    // Every step gives false to stop: with `found_` set for a duplicate, unset when the text cannot be followed.
    bool give_up() { return false; }
    bool duplicate(const Segment& key, const std::vector<std::string>& path) {
        found_ = DuplicateKey{"duplicate key `" + key_text(key.name) + "` in " + table_text(path), key.span};
        return false;
    }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
    bool at_newline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }
    void skip_newline() { pos_ += peek() == '\r' ? 2 : 1; }

    void skip_spaces() {
        while (peek() == ' ' || peek() == '\t') ++pos_;
    }
    void skip_comment() {
        if (peek() != '#') return;
        while (!at_end() && peek() != '\n') ++pos_;
    }
    // Spaces, comments and line breaks, as between statements and between array values.
    void skip_blank_lines() {
        for (;;) {
            skip_spaces();
            skip_comment();
            if (!at_newline()) return;
            skip_newline();
        }
    }
    bool end_of_line() {
        skip_spaces();
        skip_comment();
        if (at_end()) return true;
        if (!at_newline()) return false;
        skip_newline();
        return true;
    }

    bool hex_escape(std::string& out, int digits) {
        char32_t code = 0;
        for (int i = 0; i < digits; ++i) {
            const int v = hex_value(peek());
            if (v < 0) return false;
            code = code * 16 + static_cast<char32_t>(v);
            ++pos_;
        }
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        append_utf8(out, code);
        return true;
    }

    bool basic_string(std::string& out) {
        ++pos_;
        while (!at_end()) {
            const char c = text_[pos_++];
            if (c == '"') return true;
            if (c == '\n') return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_end()) return false;
            switch (text_[pos_++]) {
            case 'b': out += '\b'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'f': out += '\f'; break;
            case 'r': out += '\r'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case 'u':
                if (!hex_escape(out, 4)) return false;
                break;
            case 'U':
                if (!hex_escape(out, 8)) return false;
                break;
            default: return false;
            }
        }
        return false;
    }

    bool literal_string(std::string& out) {
        ++pos_;
        while (!at_end()) {
            const char c = text_[pos_++];
            if (c == '\'') return true;
            if (c == '\n') return false;
            out += c;
        }
        return false;
    }

    // A multi-line string ends at the first run of three or more quotes (up to
    // two of them still belong to the text).
    bool multi_line_string(char quote, bool escapes) {
        pos_ += 3;
        while (!at_end()) {
            const char c = text_[pos_];
            if (escapes && c == '\\') {
                pos_ += 2;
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

    bool key(std::vector<Segment>& out) {
        for (;;) {
            skip_spaces();
            Segment segment;
            const std::size_t start = pos_;
            if (peek() == '"') {
                if (!basic_string(segment.name)) return false;
            } else if (peek() == '\'') {
                if (!literal_string(segment.name)) return false;
            } else {
                while (is_bare_key_char(peek())) segment.name += text_[pos_++];
                if (pos_ == start) return false;
            }
            segment.span = ByteSpan{start, pos_};
            out.push_back(std::move(segment));
            skip_spaces();
            if (peek() != '.') return true;
            ++pos_;
        }
    }

    bool value(const std::vector<std::string>& path, int depth) {
        if (depth > max_depth) return give_up();
        std::string ignored;
        switch (peek()) {
        case '"':
            return text_.substr(pos_).starts_with("\"\"\"") ? multi_line_string('"', true) : basic_string(ignored);
        case '\'':
            return text_.substr(pos_).starts_with("'''") ? multi_line_string('\'', false) : literal_string(ignored);
        case '[': return array(path, depth);
        case '{': {
            Node element;  // an inline table inside an array has keys of its own
            element.kind = Node::Kind::table;
            element.origin = Node::Origin::inline_table;
            return inline_table(element, path, depth);
        }
        default: return scalar();
        }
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
        const bool time_follows = peek() == ' ' && peek(1) >= '0' && peek(1) <= '9';
        if (word.size() == 10 && word[4] == '-' && word[7] == '-' && time_follows) {
            ++pos_;
            while (!at_end() && !ends(peek())) ++pos_;
        }
        return true;
    }

    bool array(const std::vector<std::string>& path, int depth) {
        ++pos_;
        for (;;) {
            skip_blank_lines();
            if (peek() == ']') break;
            if (!value(path, depth + 1)) return false;
            skip_blank_lines();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() != ']') return give_up();
            break;
        }
        ++pos_;
        return true;
    }

    bool inline_table(Node& table, const std::vector<std::string>& path, int depth) {
        ++pos_;
        skip_blank_lines();
        if (peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            if (!key_value(table, path, depth + 1)) return false;
            skip_blank_lines();
            if (peek() == ',') {
                ++pos_;
                skip_blank_lines();
                continue;
            }
            if (peek() != '}') return give_up();
            ++pos_;
            return true;
        }
    }

    bool key_value(Node& table, const std::vector<std::string>& path, int depth) {
        std::vector<Segment> keys;
        if (!key(keys)) return give_up();
        if (peek() != '=') return give_up();
        ++pos_;
        skip_spaces();

        Node* target = &table;
        std::vector<std::string> where = path;
        for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
            auto& slot = target->children[keys[i].name];
            if (!slot) {
                slot = std::make_unique<Node>();
                slot->kind = Node::Kind::table;
                slot->origin = Node::Origin::dotted;
            } else if (slot->kind != Node::Kind::table ||
                       (slot->origin != Node::Origin::dotted && slot->origin != Node::Origin::implicit)) {
                return duplicate(keys[i], where);
            }
            target = slot.get();
            where.push_back(keys[i].name);
        }
        const Segment& last = keys.back();
        auto& slot = target->children[last.name];
        if (slot) return duplicate(last, where);
        slot = std::make_unique<Node>();
        where.push_back(last.name);
        if (peek() == '{') {
            slot->kind = Node::Kind::table;
            slot->origin = Node::Origin::inline_table;
            return inline_table(*slot, where, depth);
        }
        return value(where, depth);
    }

    bool header(Node& root, Node*& table, std::vector<std::string>& path) {
        ++pos_;
        const bool is_array = peek() == '[';
        if (is_array) ++pos_;
        std::vector<Segment> keys;
        if (!key(keys) || peek() != ']') return give_up();
        ++pos_;
        if (is_array) {
            if (peek() != ']') return give_up();
            ++pos_;
        }

        Node* target = &root;
        std::vector<std::string> where;
        for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
            auto& slot = target->children[keys[i].name];
            if (!slot) {
                slot = std::make_unique<Node>();
                slot->kind = Node::Kind::table;
                slot->origin = Node::Origin::implicit;
                target = slot.get();
            } else if (slot->kind == Node::Kind::table_array) {
                target = slot->elements.back().get();
            } else if (slot->kind == Node::Kind::table) {
                // Adding to a closed inline table is another error than a repeated key.
                if (slot->origin == Node::Origin::inline_table) return give_up();
                target = slot.get();
            } else {
                return duplicate(keys[i], where);
            }
            where.push_back(keys[i].name);
        }

        const Segment& last = keys.back();
        auto& slot = target->children[last.name];
        auto new_element = [](Node& array) {
            auto element = std::make_unique<Node>();
            element->kind = Node::Kind::table;
            return array.elements.emplace_back(std::move(element)).get();
        };
        if (!slot) {
            slot = std::make_unique<Node>();
            if (is_array) {
                slot->kind = Node::Kind::table_array;
                target = new_element(*slot);
            } else {
                slot->kind = Node::Kind::table;
                target = slot.get();
            }
        } else if (is_array && slot->kind == Node::Kind::table_array) {
            target = new_element(*slot);
        } else if (!is_array && slot->kind == Node::Kind::table && slot->origin == Node::Origin::implicit &&
                   only_tables_below(*slot)) {
            slot->origin = Node::Origin::header;
            target = slot.get();
        } else {
            return duplicate(last, where);
        }
        where.push_back(last.name);
        table = target;
        path = std::move(where);
        return true;
    }

    static bool only_tables_below(const Node& table) {
        for (const auto& [name, child] : table.children)
            if (child->kind == Node::Kind::value) return false;
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::optional<DuplicateKey> found_;
};

}  // namespace

std::optional<DuplicateKey> find_duplicate_key(std::string_view document) { return Scanner(document).run(); }

}  // namespace tolvane
