/*
 * Finds the first key that a TOML document defines twice by rebuilding its table tree while
 * reading it, one statement at a time. Scanner reads through TomlCursor and keeps the current
 * table node and its key path. A header replaces them, and each key/value pair is added below
 * them. Each node records its kind and its origin, and these decide whether a later header or
 * dotted key may add to that table again. The first conflict sets found_ and makes every step
 * return false, so run returns that conflict; text that cannot be followed gives nothing.
 */
#include "config/toml_duplicates.hpp"

#include "config/toml_text.hpp"
#include "text/utf8.hpp"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tolvane {
namespace {

// Deeper than the parser's own nesting limit: a document it refused for a
// redefinition never gets here.
constexpr int max_depth = 512;

// One name in the tree. A table keeps its entries in children; a table array keeps one table per
// `[[...]]` header in elements, and the last element is the one that later headers extend.
struct Node {
    enum class Kind { value, table, table_array };
    // How a table came to be: it decides whether a later header or dotted key may add to it.
    enum class Origin { header, implicit, dotted, inline_table };

    Kind kind = Kind::value;
    Origin origin = Origin::header;
    std::map<std::string, std::unique_ptr<Node>> children;
    std::vector<std::unique_ptr<Node>> elements;  // the tables of a table array
};

// A key as it would be written: bare when it can be, else a quoted string.
std::string key_text(std::string_view key) {
    // A key is bare only if it is non-empty and every byte is a bare-key character, so an empty
    // key is written as "" and "a b" as "a b" in quotes.
    bool bare = !key.empty();
    for (char c : key) bare = bare && is_toml_bare_key_char(c);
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

// One '*' per character.
std::string stars(std::string_view text) { return std::string(utf8_length(text), '*'); }

class Scanner : TomlCursor {
public:
    explicit Scanner(std::string_view text) : TomlCursor(text) {}

    std::optional<DuplicateKey> run() {
        Node root;
        root.kind = Node::Kind::table;
        Node* table = &root;
        std::vector<TomlKeySegment> path;
        for (;;) {
            skip_blank_lines();
            if (at_end()) return std::nullopt;
            // A line starting with '[' is a header; any other statement is a key/value pair under
            // the current table.
            const bool ok = peek() == '[' ? header(root, table, path) : key_value(*table, path, 0);
            // A failed statement ends the scan: found_ holds the duplicate, or is empty when the
            // text could not be followed.
            if (!ok) return found_;
            if (!end_of_line()) return std::nullopt;
        }
    }

private:
    // Every step gives false to stop: with `found_` set for a duplicate, unset when the text cannot be followed.
    bool give_up() { return false; }
    // Records the repeated name together with the path of the table it was repeated in.
    bool duplicate(const TomlKeySegment& key, const std::vector<TomlKeySegment>& path) {
        found_ = DuplicateKey{key, path};
        return false;
    }

    bool value(const std::vector<TomlKeySegment>& path, int depth) {
        if (depth > max_depth) return give_up();
        switch (peek()) {
        case '"':
        case '\'': return string_value();
        case '[': return array(path, depth);
        case '{': {
            // A throwaway node: each inline table inside an array starts with keys of its own, so
            // it never clashes with its siblings or the enclosing table.
            Node element;  // an inline table inside an array has keys of its own
            element.kind = Node::Kind::table;
            element.origin = Node::Origin::inline_table;
            return inline_table(element, path, depth);
        }
        default: return scalar();
        }
    }

    // Every element is followed under the array's own key path.
    bool array(const std::vector<TomlKeySegment>& path, int depth) {
        return array_values([&](std::size_t) { return value(path, depth + 1); });
    }

    bool inline_table(Node& table, const std::vector<TomlKeySegment>& path, int depth) {
        return inline_table_entries([&] { return key_value(table, path, depth + 1); });
    }

    bool key_value(Node& table, const std::vector<TomlKeySegment>& path, int depth) {
        std::vector<TomlKeySegment> keys;
        if (!key(keys)) return give_up();
        if (peek() != '=') return give_up();
        advance();
        skip_spaces();

        Node* target = &table;
        std::vector<TomlKeySegment> where = path;
        // Walks the leading segments of a dotted key: `a.b.c = 1` creates a and b as dotted
        // tables. An existing table is reused only if it came from a dotted key or was created
        // implicitly. A value, a header table or an inline table there makes that segment the
        // duplicate.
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
            where.push_back(keys[i]);
        }
        const TomlKeySegment& last = keys.back();
        auto& slot = target->children[last.name];
        // The last segment must be new in its table; any existing node, even a table, is a
        // duplicate.
        if (slot) return duplicate(last, where);
        slot = std::make_unique<Node>();
        where.push_back(last);
        if (peek() == '{') {
            slot->kind = Node::Kind::table;
            // Marked as an inline table, so that later headers and dotted keys cannot add to it.
            slot->origin = Node::Origin::inline_table;
            return inline_table(*slot, where, depth);
        }
        return value(where, depth);
    }

    bool header(Node& root, Node*& table, std::vector<TomlKeySegment>& path) {
        advance();
        const bool is_array = peek() == '[';
        if (is_array) advance();
        std::vector<TomlKeySegment> keys;
        if (!key(keys) || peek() != ']') return give_up();
        advance();
        if (is_array) {
            if (peek() != ']') return give_up();
            advance();
        }

        // A header always resolves from the root, not from the current table.
        Node* target = &root;
        std::vector<TomlKeySegment> where;
        for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
            auto& slot = target->children[keys[i].name];
            if (!slot) {
                slot = std::make_unique<Node>();
                slot->kind = Node::Kind::table;
                // Implicit, so that a later `[a]` may still claim the table created by `[a.b]`.
                slot->origin = Node::Origin::implicit;
                target = slot.get();
            } else if (slot->kind == Node::Kind::table_array) {
                // `[a.b]` after `[[a]]` goes into the last element of a.
                target = slot->elements.back().get();
            } else if (slot->kind == Node::Kind::table) {
                // Adding to a closed inline table is another error than a repeated key.
                if (slot->origin == Node::Origin::inline_table) return give_up();
                target = slot.get();
            } else {
                return duplicate(keys[i], where);
            }
            where.push_back(keys[i]);
        }

        const TomlKeySegment& last = keys.back();
        auto& slot = target->children[last.name];
        auto new_element = [](Node& array) {
            auto element = std::make_unique<Node>();
            element->kind = Node::Kind::table;
            return array.elements.emplace_back(std::move(element)).get();
        };
        // The header's own name: a new table or array, one more element of an existing array, or
        // the single claim of an implicit table.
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
        where.push_back(last);
        // The current table and path change only after the whole header succeeded.
        table = target;
        path = std::move(where);
        return true;
    }

    // True when no direct child is a plain value; tables and table arrays both pass.
    static bool only_tables_below(const Node& table) {
        for (const auto& [name, child] : table.children)
            if (child->kind == Node::Kind::value) return false;
        return true;
    }

    std::optional<DuplicateKey> found_;
};

}  // namespace

// For key k in table a.b this gives "duplicate key `k` in table `a.b`". A name for which the
// predicate holds is replaced by one star per character of its written form, so a hidden name pw
// shows as two stars.
std::string DuplicateKey::message(const std::function<bool(std::size_t, const ByteSpan&)>& hidden) const {
    auto shown = [&](std::size_t depth, const TomlKeySegment& segment) {
        const std::string name = key_text(segment.name);
        // An empty predicate hides nothing.
        return hidden && hidden(depth, segment.span) ? stars(name) : name;
    };
    std::string out = "duplicate key `" + shown(table.size(), key) + "` in ";
    if (table.empty()) return out + "document root";
    out += "table `";
    for (std::size_t i = 0; i < table.size(); ++i) out += (i ? "." : "") + shown(i, table[i]);
    return out + "`";
}

// Each call scans with a fresh Scanner and a fresh tree.
std::optional<DuplicateKey> find_duplicate_key(std::string_view document) { return Scanner(document).run(); }

}  // namespace tolvane
