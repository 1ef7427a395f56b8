#pragma once
// The declarative record reader: one piece of code reads every JSON record,
// from a parsed value or straight from text, by a table of {key, kind} fields.
//
//   struct QuoteWire { std::optional<std::string> symbol; std::optional<double> bid; };
//   inline constexpr FieldSpec<QuoteWire> quote_fields[] = {
//       field<&QuoteWire::symbol, kind::Text>("symbol"),
//       field<&QuoteWire::bid, kind::F64>("bid"),
//   };
//   inline constexpr RecordSpec<QuoteWire> quote_record{"QuoteWire", quote_fields};
//
//   JsonResult<QuoteWire> q = read_record(value, quote_record);             // parsed value
//   JsonResult<std::vector<QuoteWire>> l = read_kind<kind::ListOf<kind::Record<QuoteWire, quote_record>>>(value);
//   JsonResult<QuoteWire> t = read_record_from_text(text, quote_record);    // straight from text
//
// Rules (serde-style; presence rules and error texts shared with the
// configuration reader, record_rules.hpp):
// - Object form: members by key (exact bytes); undeclared keys skipped. A parsed
//   value is visited in its own order (ascending keys); text in text order, where
//   a declared key seen twice fails with "duplicate field `k`".
// - Array form: elements fill the fields in declared order; a missing element of
//   a field that must be positioned fails with "invalid length N, expected
//   struct {name} with {fields} elements"; extra elements fail with "invalid length N, expected fewer
//   elements in array" (value) or "trailing characters" (text).
// - Presence: Optional (missing or null -> absent/default member), Defaulted
//   (missing -> the member's default; null goes to the kind and fails unless the
//   kind accepts it), Required ("missing field `k`" when absent),
//   OptionalPositioned (as Optional, but its array element must be present).
// - Anything but an object or array fails with "invalid type: X, expected struct {name}".
// - The first error wins; nothing partial is returned.
//
// Writing: write_record gives an OrderedJson object of the fields declared with
// written_field, in table order, absent values as null; fields declared with
// `field` are read only. A kind may add `static OrderedJson write(const type&)`
// (records and lists of records do); other values are written as they are.
//
// A kind is any struct with `using type = ...;` and
// `static JsonResult<type> read(const Json&)`; it may add
// `static JsonResult<type> read_text(JsonTextReader&)` to read from text without
// building a value first (records and lists of records do). Members are
// assigned with `=`, so a kind's type may be V for a member V or optional<V>.

#include "domain/record_rules.hpp"
#include "json/lenient.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane::json {

// What a value is, in error texts: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const Json& value);

JsonError invalid_type(const Json& value, std::string_view expected);
JsonError invalid_value(std::string_view unexpected, std::string_view expected);
JsonError invalid_length(std::size_t length, std::string_view expected);
JsonError missing_field(std::string_view key);
JsonError duplicate_field(std::string_view key);

using record_rules::Presence;

template <class T>
struct FieldSpec {
    std::string_view key;
    Presence presence;
    JsonStatus (*read)(T&, const Json&);
    JsonStatus (*read_text)(T&, JsonTextReader&);
    void (*write)(const T&, std::string_view key, OrderedJson& out) = nullptr;  // null: read only
};

template <class T>
struct RecordSpec {
    std::string_view name;                 // "Order": errors expect "struct Order"
    std::span<const FieldSpec<T>> fields;  // at most record_rules::max_fields
};

template <class T>
JsonResult<T> read_record(const Json& value, const RecordSpec<T>& table);
template <class T>
JsonResult<T> read_record(JsonTextReader& reader, const RecordSpec<T>& table);
template <class T>
OrderedJson write_record(const T& record, const RecordSpec<T>& table);

template <class K>
concept TextKind = requires(JsonTextReader& r) { K::read_text(r); };

template <class K>
JsonResult<typename K::type> read_kind(const Json& value) {
    return K::read(value);
}

template <class K>
JsonResult<typename K::type> read_kind(JsonTextReader& reader) {
    if constexpr (TextKind<K>) {
        return K::read_text(reader);
    } else {
        auto value = reader.read_value();
        if (!value) return std::unexpected(value.error());
        auto result = K::read(*value);
        if (!result) return std::unexpected(reader.positioned(std::move(result.error())));
        return result;
    }
}

// One record straight from text, followed by nothing but blanks.
template <class T>
JsonResult<T> read_record_from_text(std::string_view text, const RecordSpec<T>& table,
                                    int max_depth = standard_max_depth) {
    JsonTextReader reader(text, max_depth);
    auto record = read_record(reader, table);
    if (!record) return record;
    if (auto end = reader.finish(); !end) return std::unexpected(end.error());
    return record;
}

namespace kind {

struct Text {
    using type = std::string;
    static JsonResult<type> read(const Json& value);
};
struct I64 {
    using type = std::int64_t;
    static JsonResult<type> read(const Json& value);
};
struct I32 {
    using type = std::int32_t;
    static JsonResult<type> read(const Json& value);
};
struct F64 {
    using type = double;
    static JsonResult<type> read(const Json& value);
};
struct Bool {
    using type = bool;
    static JsonResult<type> read(const Json& value);
};
// Any value, null included, unchanged.
struct Raw {
    using type = Json;
    static JsonResult<type> read(const Json& value) { return value; }
    static JsonResult<type> read_text(JsonTextReader& reader) { return reader.read_value(); }
};
struct TextMap {
    using type = std::unordered_map<std::string, std::string>;
    static JsonResult<type> read(const Json& value);
};
// Text to (text to text), e.g. account to (instrument type to route).
struct NestedTextMap {
    using type = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;
    static JsonResult<type> read(const Json& value);
};
struct LenientText {
    using type = std::optional<std::string>;
    static JsonResult<type> read(const Json& value) { return lenient_opt_string(value); }
};
struct LenientFloat {
    using type = std::optional<double>;
    static JsonResult<type> read(const Json& value) { return lenient_opt_f64(value); }
};

template <class K>
struct ListOf {
    using type = std::vector<typename K::type>;
    static JsonResult<type> read(const Json& value) {
        if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
        type out;
        out.reserve(value.size());
        for (const Json& element : value.get_ref<const Json::array_t&>()) {
            auto item = K::read(element);
            if (!item) return std::unexpected(std::move(item.error()));
            out.push_back(std::move(*item));
        }
        return out;
    }
    static OrderedJson write(const type& list);
    static JsonResult<type> read_text(JsonTextReader& reader)
        requires TextKind<K>
    {
        if (reader.peek() != '[') {
            auto value = reader.read_value();
            if (!value) return std::unexpected(value.error());
            return std::unexpected(reader.positioned(invalid_type(*value, "a sequence")));
        }
        if (auto s = reader.begin_array(); !s) return std::unexpected(s.error());
        type out;
        for (;;) {
            auto more = reader.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) return out;
            auto item = K::read_text(reader);
            if (!item) return std::unexpected(std::move(item.error()));
            out.push_back(std::move(*item));
        }
    }
};

template <class T, const RecordSpec<T>& Spec>
struct Record {
    using type = T;
    static JsonResult<type> read(const Json& value) { return read_record(value, Spec); }
    static JsonResult<type> read_text(JsonTextReader& reader) { return read_record(reader, Spec); }
    static OrderedJson write(const type& record) { return write_record(record, Spec); }
};

}  // namespace kind

namespace detail {

template <class M>
using member_traits = record_rules::member_of<M>;

template <auto Member, class K>
JsonStatus read_field(typename member_traits<decltype(Member)>::record& record, const Json& value) {
    auto result = K::read(value);
    if (!result) return std::unexpected(std::move(result.error()));
    record.*Member = std::move(*result);
    return {};
}

template <auto Member, class K>
JsonStatus read_field_text(typename member_traits<decltype(Member)>::record& record, JsonTextReader& reader) {
    auto result = read_kind<K>(reader);
    if (!result) return std::unexpected(std::move(result.error()));
    record.*Member = std::move(*result);
    return {};
}

template <class V>
inline constexpr bool is_optional_v = false;
template <class V>
inline constexpr bool is_optional_v<std::optional<V>> = true;

template <class K, class V>
OrderedJson write_value(const V& value) {
    if constexpr (is_optional_v<V>) {
        return value ? write_value<K>(*value) : OrderedJson(nullptr);
    } else if constexpr (requires { K::write(value); }) {
        return K::write(value);
    } else {
        return OrderedJson(value);
    }
}

template <auto Member, class K>
void write_field(const typename member_traits<decltype(Member)>::record& record, std::string_view key,
                 OrderedJson& out) {
    out[std::string(key)] = write_value<K>(record.*Member);
}

using record_rules::find_field;
using record_rules::must_be_positioned;
using record_rules::null_is_absent;

template <class T>
JsonError length_error(std::size_t length, const RecordSpec<T>& table) {
    return invalid_length(length, record_rules::struct_length_expected(table.name, table.fields.size()));
}

}  // namespace detail

template <auto Member, class K>
constexpr FieldSpec<typename detail::member_traits<decltype(Member)>::record> field(
    std::string_view key, Presence presence = Presence::Optional) {
    return {key, presence, &detail::read_field<Member, K>, &detail::read_field_text<Member, K>};
}

// A field that write_record writes as well.
template <auto Member, class K>
constexpr FieldSpec<typename detail::member_traits<decltype(Member)>::record> written_field(
    std::string_view key, Presence presence = Presence::Optional) {
    return {key, presence, &detail::read_field<Member, K>, &detail::read_field_text<Member, K>,
            &detail::write_field<Member, K>};
}

template <class K>
OrderedJson kind::ListOf<K>::write(const type& list) {
    OrderedJson out = OrderedJson::array();
    for (const auto& element : list) out.push_back(detail::write_value<K>(element));
    return out;
}

template <class T>
OrderedJson write_record(const T& record, const RecordSpec<T>& table) {
    OrderedJson out = OrderedJson::object();
    for (const auto& f : table.fields) {
        if (f.write) f.write(record, f.key, out);
    }
    return out;
}

template <class T>
JsonResult<T> read_record(const Json& value, const RecordSpec<T>& table) {
    const auto& fields = table.fields;
    if (value.is_object()) {
        T record{};
        record_rules::SeenFields seen;
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
            const int i = detail::find_field(fields, key);
            if (i < 0) continue;
            seen.set(static_cast<std::size_t>(i));
            const auto& f = fields[static_cast<std::size_t>(i)];
            if (detail::null_is_absent(f.presence) && member.is_null()) continue;
            if (auto s = f.read(record, member); !s) return std::unexpected(std::move(s.error()));
        }
        if (const int i = record_rules::first_missing(fields, seen); i >= 0) {
            return std::unexpected(missing_field(fields[static_cast<std::size_t>(i)].key));
        }
        return record;
    }
    if (value.is_array()) {
        const auto& elements = value.get_ref<const Json::array_t&>();
        T record{};
        const std::size_t n = elements.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i >= n) {
                if (detail::must_be_positioned(fields[i].presence)) {
                    return std::unexpected(detail::length_error(n, table));
                }
                continue;
            }
            if (detail::null_is_absent(fields[i].presence) && elements[i].is_null()) continue;
            if (auto s = fields[i].read(record, elements[i]); !s) return std::unexpected(std::move(s.error()));
        }
        if (n > fields.size()) return std::unexpected(invalid_length(n, "fewer elements in array"));
        return record;
    }
    return std::unexpected(invalid_type(value, record_rules::struct_expected(table.name)));
}

template <class T>
JsonResult<T> read_record(JsonTextReader& reader, const RecordSpec<T>& table) {
    const auto& fields = table.fields;
    auto read_one = [&](T& record, const FieldSpec<T>& f) -> JsonStatus {
        if (detail::null_is_absent(f.presence) && reader.peek() == 'n') {
            auto v = reader.read_value();
            if (!v) return std::unexpected(v.error());
            if (v->is_null()) return {};
        }
        return f.read_text(record, reader);
    };
    const int c = reader.peek();
    if (c == '{') {
        if (auto s = reader.begin_object(); !s) return std::unexpected(s.error());
        T record{};
        record_rules::SeenFields seen;
        for (;;) {
            auto key = reader.next_key();
            if (!key) return std::unexpected(key.error());
            if (!*key) break;
            const int i = detail::find_field(fields, **key);
            if (i >= 0 && seen.test(static_cast<std::size_t>(i))) {
                return std::unexpected(reader.error_here(duplicate_field(**key).message));
            }
            if (auto s = reader.expect_colon(); !s) return std::unexpected(s.error());
            if (i < 0) {
                if (auto s = reader.skip_value(); !s) return std::unexpected(s.error());
                continue;
            }
            seen.set(static_cast<std::size_t>(i));
            if (auto s = read_one(record, fields[static_cast<std::size_t>(i)]); !s) {
                return std::unexpected(std::move(s.error()));
            }
        }
        if (const int i = record_rules::first_missing(fields, seen); i >= 0) {
            return std::unexpected(reader.error_here(missing_field(fields[static_cast<std::size_t>(i)].key).message));
        }
        return record;
    }
    if (c == '[') {
        if (auto s = reader.begin_array(); !s) return std::unexpected(s.error());
        T record{};
        std::size_t n = 0;
        for (;;) {
            auto more = reader.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            if (n >= fields.size()) return std::unexpected(reader.error_at_next("trailing characters"));
            if (auto s = read_one(record, fields[n]); !s) return std::unexpected(std::move(s.error()));
            ++n;
        }
        for (std::size_t i = n; i < fields.size(); ++i) {
            if (detail::must_be_positioned(fields[i].presence)) {
                return std::unexpected(reader.error_here(detail::length_error(n, table).message));
            }
        }
        return record;
    }
    auto value = reader.read_value();
    if (!value) return std::unexpected(value.error());
    return std::unexpected(reader.positioned(invalid_type(*value, record_rules::struct_expected(table.name))));
}

}  // namespace tolvane::json
