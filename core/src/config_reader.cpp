/*
 * Reads the Config out of a TOML document with toml++, giving error texts of the form "invalid
 * type: …, expected …", "missing field `…`" or "unknown variant `…`". Each record type is a
 * RecordDef listing its fields in declaration order, each with a reader and an optional default.
 * read_record accepts three forms: a table, read by key in file order; an array, read by position;
 * or a date-like value, read as an empty table. A ReadError carries the failing key path and an
 * optional source region. parse_config_document turns that region into byte offsets for
 * render_toml_error.
 */
#include "config_reader.hpp"

#include "config_defaults.hpp"
#include "config_toml_duplicates.hpp"
#include "config_toml_error.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace tolvane {
namespace {

struct ReadError {
    std::string message;
    // read_map prepends its key as an error passes back up, so a bad client_id ends with
    // {"broker", "client_id"}.
    std::vector<std::string> keys;  // outermost first
    // Empty for the root table and for nodes without a source position.
    std::optional<toml::source_region> at;
};

template <class T>
using Read = std::expected<T, ReadError>;
using Failure = std::optional<ReadError>;

std::optional<toml::source_region> region_of(const toml::node& node) {
    const auto& region = node.source();
    if (region.begin.line == 0) return std::nullopt;
    return region;
}

ReadError error_at(const toml::node& node, std::string message) { return {std::move(message), {}, region_of(node)}; }

void append_hex(std::string& out, unsigned value) {
    char buffer[16];
    // Base 16, lowercase and without padding: 0x1B gives "1b". Sixteen bytes hold any unsigned
    // value.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    out.append(buffer, end);
}

// A string as a quoted, escaped literal: control characters never reach the terminal raw.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case 0: out += "\\0"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += "\\u{";
            append_hex(out, c);
            out += "}";
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // C1 control characters U+0080..U+009F.
            out += "\\u{";
            append_hex(out, static_cast<unsigned char>(text[i + 1]));  // C2 80..9F encode U+0080..U+009F
            out += "}";
            // The second byte was already printed as hex, so it is skipped.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[512];
    // Fixed notation without a precision gives the shortest digits that read back to the same
    // value; 1e20 becomes "100000000000000000000.0". 512 bytes hold even the largest double's 309
    // integer digits.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, end);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

// How a value found in the file is described in "invalid type" and "invalid value" errors.
std::string describe(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::string: return "string " + quoted(node.as_string()->get());
    case toml::node_type::integer: return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point: return "floating point `" + float_text(node.as_floating_point()->get()) + "`";
    case toml::node_type::boolean: return std::string("boolean `") + (node.as_boolean()->get() ? "true" : "false") + "`";
    case toml::node_type::array: return "sequence";
    default: return "map";  // tables, and date-times, which read as tables without known keys
    }
}

ReadError invalid_type(const toml::node& node, std::string_view expected) {
    return error_at(node, "invalid type: " + describe(node) + ", expected " + std::string(expected));
}

ReadError invalid_value(const toml::node& node, std::string_view expected) {
    return error_at(node, "invalid value: " + describe(node) + ", expected " + std::string(expected));
}

bool is_date_like(const toml::node& node) { return node.is_date() || node.is_time() || node.is_date_time(); }

// ---- field values ----

Read<std::string> read_text(const toml::node& node) {
    if (const auto* s = node.as_string()) return s->get();
    return std::unexpected(invalid_type(node, "a string"));
}

Read<bool> read_bool(const toml::node& node) {
    if (const auto* b = node.as_boolean()) return b->get();
    return std::unexpected(invalid_type(node, "a boolean"));
}

Read<std::uint64_t> read_u64(const toml::node& node) {
    const auto* i = node.as_integer();
    if (i == nullptr) return std::unexpected(invalid_type(node, "u64"));
    // A negative integer has the right type but the wrong value: refresh_ms = -1 reports "invalid
    // value: integer `-1`, expected u64".
    if (i->get() < 0) return std::unexpected(invalid_value(node, "u64"));
    return static_cast<std::uint64_t>(i->get());
}

Read<std::int32_t> read_i32(const toml::node& node) {
    const auto* i = node.as_integer();
    if (i == nullptr) return std::unexpected(invalid_type(node, "i32"));
    // TOML integers are 64-bit, so the range is checked before narrowing; 3000000000 fails as an
    // invalid value.
    if (i->get() < std::numeric_limits<std::int32_t>::min() || i->get() > std::numeric_limits<std::int32_t>::max())
        return std::unexpected(invalid_value(node, "i32"));
    return static_cast<std::int32_t>(i->get());
}

Read<double> read_f64(const toml::node& node) {
    if (const auto* f = node.as_floating_point()) return f->get();
    // An integer is accepted where a float is expected: quantity = 2 reads as 2.0.
    if (const auto* i = node.as_integer()) return static_cast<double>(i->get());
    return std::unexpected(invalid_type(node, "f64"));
}

template <class T>
Failure store(Read<T> value, T& target) {
    // On failure the target is left as it was.
    if (!value) return std::move(value.error());
    target = std::move(*value);
    return std::nullopt;
}

// The same for optional fields: a value that reads cleanly makes the field present.
template <class T>
Failure store(Read<T> value, std::optional<T>& target) {
    if (!value) return std::move(value.error());
    target = std::move(*value);
    return std::nullopt;
}

// ---- BrokerType ----

constexpr std::pair<std::string_view, BrokerType> broker_types[] = {
    {"dxtrade", BrokerType::dxtrade},
    {"ibkr", BrokerType::ibkr},
};

// Names match exactly and case-sensitively. The error points at the node passed in, which for the
// table form is the whole table.
Read<BrokerType> broker_type_named(const toml::node& at, std::string_view name) {
    for (const auto& [text, type] : broker_types)
        if (text == name) return type;
    return std::unexpected(error_at(at, "unknown variant `" + std::string(name) + "`, expected `dxtrade` or `ibkr`"));
}

std::string_view toml_type_name(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::array: return "array";
    case toml::node_type::table: return node.as_table()->is_inline() ? "inline table" : "table";
    default: return "datetime";
    }
}

// A unit variant written as a table: its one value must be empty.
Failure check_unit_value(const toml::node& value) {
    // The variant's value may be an empty table, as in { ibkr = {} }.
    if (const auto* table = value.as_table()) {
        if (!table->empty()) return error_at(value, "expected empty table");
        return std::nullopt;
    }
    if (const auto* array = value.as_array()) {
        if (array->empty()) return std::nullopt;
        const auto* first = (*array)[0].as_table();
        const bool array_of_tables = first != nullptr && !first->is_inline();
        // A non-empty array is named by its first element. An array of tables reports "expected
        // empty array"; any other array reports "expected empty table".
        return error_at(value, array_of_tables ? "expected empty array" : "expected empty table");
    }
    // { ibkr = 1 } gives "expected table, found integer".
    return error_at(value, "expected table, found " + std::string(toml_type_name(value)));
}

Read<BrokerType> read_broker_type(const toml::node& node) {
    // Two spellings are accepted: a string naming the variant, or a table whose single key names
    // it and whose value must be empty.
    if (const auto* s = node.as_string()) return broker_type_named(node, s->get());
    const auto* table = node.as_table();
    if (table == nullptr) return std::unexpected(error_at(node, "wanted string or table"));
    if (table->empty()) return std::unexpected(error_at(node, "wanted exactly 1 element, found 0 elements"));
    if (table->size() > 1) return std::unexpected(error_at(node, "wanted exactly 1 element, more than 1 element"));
    const auto entry = table->begin();
    const toml::key& key = entry->first;
    const toml::node& value = entry->second;
    // The name is checked before the value, so an unknown name is reported even when its value is
    // wrong too.
    auto type = broker_type_named(node, key.str());
    if (!type) return type;
    if (auto failure = check_unit_value(value)) return std::unexpected(std::move(*failure));
    return type;
}

// ---- records ----

template <class R>
struct Field {
    std::string_view name;
    bool required;
    // Reads the node into its member of the record, giving an error or nothing.
    Failure (*read)(const toml::node&, R&);
    void (*absent)(R&);  // the default when the key is absent; null: the record's initial value
};

template <class R>
struct RecordDef {
    std::string_view expecting;    // "struct BrokerConfig"
    std::string_view length_text;  // "struct BrokerConfig with 6 elements"
    std::vector<Field<R>> fields;  // declaration order
};

std::vector<std::pair<const toml::key*, const toml::node*>> entries_in_file_order(const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [key, value] : table) entries.emplace_back(&key, &value);
    // Keys are visited by their position in the text, line then column, so when several keys are
    // wrong the first one written is reported. stable_sort keeps ties in table order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.first->source().begin;
        const auto& pb = b.first->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return entries;
}

template <class R>
Read<R> read_map(const toml::table& table, const RecordDef<R>& def, std::optional<toml::source_region> where) {
    R record{};
    std::vector<bool> seen(def.fields.size(), false);
    // Keys that name no field are skipped without error. The first failing field ends the read,
    // with its key put in front of the path.
    for (const auto& [key, value] : entries_in_file_order(table)) {
        for (std::size_t i = 0; i < def.fields.size(); ++i) {
            if (def.fields[i].name != key->str()) continue;
            if (auto failure = def.fields[i].read(*value, record)) {
                failure->keys.insert(failure->keys.begin(), std::string(key->str()));
                return std::unexpected(std::move(*failure));
            }
            seen[i] = true;
            break;
        }
    }
    // Missing fields are checked only after every present key has read cleanly, so a wrong value
    // outranks a missing field. The missing-field error takes the table's own region.
    for (std::size_t i = 0; i < def.fields.size(); ++i)
        if (!seen[i] && def.fields[i].required)
            return std::unexpected(ReadError{"missing field `" + std::string(def.fields[i].name) + "`", {}, where});
    // Defaults run last and only for fields absent from the table, so they never overwrite a value
    // that was read.
    for (std::size_t i = 0; i < def.fields.size(); ++i)
        if (!seen[i] && def.fields[i].absent) def.fields[i].absent(record);
    return record;
}

template <class R>
Read<R> read_sequence(const toml::array& array, const RecordDef<R>& def, const toml::node& at) {
    R record{};
    // Array element i feeds field i, and elements past the last field are ignored. An array ["x"]
    // read as HotkeyBinding fails on field 1 and gives "invalid length 1, expected struct
    // HotkeyBinding with 4 elements".
    for (std::size_t i = 0; i < def.fields.size(); ++i) {
        if (i < array.size()) {
            // Errors from elements add no key to the path.
            if (auto failure = def.fields[i].read(array[i], record)) return std::unexpected(std::move(*failure));
        } else if (def.fields[i].required) {
            return std::unexpected(
                error_at(at, "invalid length " + std::to_string(i) + ", expected " + std::string(def.length_text)));
        } else if (def.fields[i].absent) {
            def.fields[i].absent(record);
        }
    }
    return record;
}

template <class R>
Read<R> read_record(const toml::node& node, const RecordDef<R>& def) {
    if (const auto* table = node.as_table()) return read_map(*table, def, region_of(node));
    if (const auto* array = node.as_array()) return read_sequence(*array, def, node);
    // A date or time is read as a table with no keys. Records that need nothing take all their
    // defaults; others report their first missing required field at the value's position.
    if (is_date_like(node)) return read_map(toml::table{}, def, region_of(node));
    return std::unexpected(invalid_type(node, def.expecting));
}

const RecordDef<BrokerConfig>& broker_def() {
    // Built once, on first use. The fields follow the record's declaration order, which also fixes
    // the array positions and the order of missing-field checks.
    static const RecordDef<BrokerConfig> def{
        "struct BrokerConfig",
        "struct BrokerConfig with 6 elements",
        {
            {"broker_type", false, [](const toml::node& n, BrokerConfig& r) { return store(read_broker_type(n), r.broker_type); }, nullptr},
            {"base_url", true, [](const toml::node& n, BrokerConfig& r) { return store(read_text(n), r.base_url); }, nullptr},
            {"gateway_address", false, [](const toml::node& n, BrokerConfig& r) { return store(read_text(n), r.gateway_address); }, nullptr},
            {"client_id", false, [](const toml::node& n, BrokerConfig& r) { return store(read_i32(n), r.client_id); }, nullptr},
            {"username", false, [](const toml::node& n, BrokerConfig& r) { return store(read_text(n), r.username); }, nullptr},
            {"password", false, [](const toml::node& n, BrokerConfig& r) { return store(read_text(n), r.password); }, nullptr},
        },
    };
    return def;
}

const RecordDef<AccountConfig>& account_def() {
    static const RecordDef<AccountConfig> def{
        "struct AccountConfig",
        "struct AccountConfig with 2 elements",
        {
            {"id", false, [](const toml::node& n, AccountConfig& r) { return store(read_text(n), r.id); }, nullptr},
            {"allow_live", false, [](const toml::node& n, AccountConfig& r) { return store(read_bool(n), r.allow_live); }, nullptr},
        },
    };
    return def;
}

const RecordDef<TuiConfig>& tui_def() {
    static const RecordDef<TuiConfig> def{
        "struct TuiConfig",
        "struct TuiConfig with 2 elements",
        {
            {"refresh_ms", false, [](const toml::node& n, TuiConfig& r) { return store(read_u64(n), r.refresh_ms); }, nullptr},
            {"debug_log", false, [](const toml::node& n, TuiConfig& r) { return store(read_text(n), r.debug_log); }, nullptr},
        },
    };
    return def;
}

const RecordDef<HotkeyBinding>& hotkey_def() {
    static const RecordDef<HotkeyBinding> def{
        "struct HotkeyBinding",
        "struct HotkeyBinding with 4 elements",
        {
            {"key", true, [](const toml::node& n, HotkeyBinding& r) { return store(read_text(n), r.key); }, nullptr},
            {"action", true, [](const toml::node& n, HotkeyBinding& r) { return store(read_text(n), r.action); }, nullptr},
            {"quantity", false, [](const toml::node& n, HotkeyBinding& r) { return store(read_f64(n), r.quantity); }, nullptr},
            {"price_offset", false, [](const toml::node& n, HotkeyBinding& r) { return store(read_f64(n), r.price_offset); }, nullptr},
        },
    };
    return def;
}

Read<std::vector<HotkeyBinding>> read_hotkeys(const toml::node& node) {
    const auto* array = node.as_array();
    // Each element goes through read_record, so it may be a table or a positional array. An
    // element's error carries no index in its path.
    if (array == nullptr) return std::unexpected(invalid_type(node, "a sequence"));
    std::vector<HotkeyBinding> bindings;
    for (const auto& element : *array) {
        auto binding = read_record(element, hotkey_def());
        if (!binding) return std::unexpected(std::move(binding.error()));
        bindings.push_back(std::move(*binding));
    }
    return bindings;
}

const RecordDef<Config>& config_def() {
    // broker is the only required root key. hotkeys alone has an absent default,
    // default_hotkeys(), while an empty array stays empty; this is why the writer emits "hotkeys =
    // []".
    static const RecordDef<Config> def{
        "struct Config",
        "struct Config with 5 elements",
        {
            {"broker", true, [](const toml::node& n, Config& r) { return store(read_record(n, broker_def()), r.broker); }, nullptr},
            {"account", false, [](const toml::node& n, Config& r) { return store(read_record(n, account_def()), r.account); }, nullptr},
            {"tui", false, [](const toml::node& n, Config& r) { return store(read_record(n, tui_def()), r.tui); }, nullptr},
            {"hotkeys", false, [](const toml::node& n, Config& r) { return store(read_hotkeys(n), r.hotkeys); },
             [](Config& r) { r.hotkeys = default_hotkeys(); }},
            {"theme", false, [](const toml::node& n, Config& r) { return store(read_text(n), r.theme); }, nullptr},
        },
    };
    return def;
}

// The root table has no position of its own: its errors show the message alone.
Read<Config> visit_config_table(const toml::table& root) { return read_map(root, config_def(), std::nullopt); }

std::optional<ByteSpan> span_of(std::string_view document, const std::optional<toml::source_region>& region) {
    if (!region) return std::nullopt;
    const std::size_t start = byte_offset_of(document, region->begin.line, region->begin.column);
    const std::size_t end = region->end.line == 0 ? start : byte_offset_of(document, region->end.line, region->end.column);
    return ByteSpan{start, std::max(start, end)};
}

}  // namespace

std::expected<Config, std::string> parse_config_document(std::string_view document) {
    // The byte-order mark is dropped before parsing, and the same shortened text goes to
    // render_toml_error, so the parser's positions and the rendered offsets agree.
    if (document.starts_with("\xEF\xBB\xBF")) document.remove_prefix(3);
    toml::parse_result parsed = toml::parse(document);
    if (!parsed) {
        const auto& error = parsed.error();
        // The parser's redefinition texts name neither the table nor the repeated key's place.
        if (error.description().find("cannot redefine existing") != std::string_view::npos) {
            // When find_duplicate_key finds nothing, the parser's own message and position are
            // used.
            if (auto duplicate = find_duplicate_key(document))
                return std::unexpected(render_toml_error(document, duplicate->at, duplicate->message, {}));
        }
        return std::unexpected(render_toml_error(document, span_of(document, error.source()), error.description(), {}));
    }
    auto config = visit_config_table(parsed.table());
    if (!config) {
        const ReadError& error = config.error();
        // render_toml_error shows the keys only when there is no region to point at.
        return std::unexpected(render_toml_error(document, span_of(document, error.at), error.message, error.keys));
    }
    return std::move(*config);
}

}  // namespace tolvane
