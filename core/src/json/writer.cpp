/*
 * Serializes nlohmann JSON values, both Json and OrderedJson, into text by recursion, using its
 * own number and string formatting rather than the library's dump. write_compact and write_pretty
 * descend through objects and arrays and pass every leaf to write_scalar. All output is appended
 * to a string the caller supplies, and the to_ forms wrap this with a fresh string. Pretty output
 * indents two spaces per nesting level through newline.
 */
#include "json/writer.hpp"

#include "text/number_text.hpp"

namespace tolvane::json {
namespace {

// Each scalar is read through get_ptr as its own stored type, and integers are widened to 64 bits
// before formatting; null, binary and discarded values all fall to the default case and become
// null.
template <class J>
void write_scalar(std::string& out, const J& value) {
    using T = typename J::value_t;
    switch (value.type()) {
    case T::boolean: out += *value.template get_ptr<const typename J::boolean_t*>() ? "true" : "false"; break;
    case T::number_integer:
        append_integer(out, static_cast<std::int64_t>(*value.template get_ptr<const typename J::number_integer_t*>()));
        break;
    case T::number_unsigned:
        append_integer(out, static_cast<std::uint64_t>(*value.template get_ptr<const typename J::number_unsigned_t*>()));
        break;
    case T::number_float: append_json_number(out, *value.template get_ptr<const typename J::number_float_t*>()); break;
    case T::string: append_json_string(out, *value.template get_ptr<const typename J::string_t*>()); break;
    default: out += "null"; break;
    }
}

template <class J>
void write_compact(std::string& out, const J& value) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        // items() visits members in the container's own order: ascending keys for Json, insertion
        // order for OrderedJson.
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ',';
            first = false;
            append_json_string(out, key);
            out += ':';
            write_compact(out, member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            write_compact(out, element);
        }
        out += ']';
    } else {
        write_scalar(out, value);
    }
}

// For example, level 2 gives a line break followed by four spaces.
void newline(std::string& out, int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

template <class J>
void write_pretty(std::string& out, const J& value, int level) {
    if (value.is_object()) {
        // Without this early return, an empty object would still reach the closing newline and
        // come out as a brace, a line break and a brace.
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ',';
            first = false;
            newline(out, level + 1);
            append_json_string(out, key);
            out += ": ";
            // The member is written at level + 1, so its closing bracket lines up with its key;
            // for example, {"a":[1]} becomes the lines {, "a": [, 1, ] and }, indented 0, 2, 4, 2
            // and 0 spaces.
            write_pretty(out, member, level + 1);
        }
        newline(out, level);
        out += '}';
    } else if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            newline(out, level + 1);
            write_pretty(out, element, level + 1);
        }
        newline(out, level);
        out += ']';
    } else {
        write_scalar(out, value);
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        // The cast to unsigned char makes bytes above 0x7f compare as large values, so they pass
        // through unchanged instead of being escaped.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// The append forms add to whatever out already holds and never clear it.
void append_compact(std::string& out, const Json& value) { write_compact(out, value); }
void append_compact(std::string& out, const OrderedJson& value) { write_compact(out, value); }

std::string to_compact(const Json& value) {
    std::string out;
    write_compact(out, value);
    return out;
}

std::string to_compact(const OrderedJson& value) {
    std::string out;
    write_compact(out, value);
    return out;
}

void append_pretty(std::string& out, const Json& value) { write_pretty(out, value, 0); }
void append_pretty(std::string& out, const OrderedJson& value) { write_pretty(out, value, 0); }

std::string to_pretty(const Json& value) {
    std::string out;
    write_pretty(out, value, 0);
    return out;
}

std::string to_pretty(const OrderedJson& value) {
    std::string out;
    write_pretty(out, value, 0);
    return out;
}

}  // namespace tolvane::json
