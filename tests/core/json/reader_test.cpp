/*
 * Tests read_record, which fills a struct from a parsed Json, and read_record_from_text, which
 * reads the struct straight from text. Both follow a RecordSpec, a named table of FieldSpecs. Each
 * FieldSpec binds a member pointer, a JSON key, a kind that decides the accepted types and range,
 * and an optional presence rule. A record is read from an object by key or from an array by table
 * position. The tests pin the exact error texts, null handling, the order members are visited in,
 * duplicate keys and the nesting limit.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

using namespace tolvane::json;

namespace {

struct Inner {
    std::string name;
    std::int64_t size = 0;
};
// Presence::Required fails with "missing field" when name is absent. Presence::Defaulted leaves
// size at its initial 0 when the key is missing.
constexpr FieldSpec<Inner> inner_fields[] = {
    field<&Inner::name, kind::Text>("name", Presence::Required),
    field<&Inner::size, kind::I64>("size", Presence::Defaulted),
};
// The name appears in errors such as "expected struct Inner with 2 elements". The table order
// gives the array form: name at position 0, size at 1.
constexpr RecordSpec<Inner> inner_record{"Inner", inner_fields};

struct Sample {
    std::optional<std::string> text;
    std::optional<std::int64_t> i64;
    std::optional<std::int32_t> i32;
    std::optional<double> f64;
    std::optional<bool> flag;
    Json raw;
    std::optional<std::unordered_map<std::string, std::string>> map;
    std::vector<Inner> inners;
    std::optional<std::string> lenient;
};
// Fields with no presence argument fill optional members. For them both an absent key and null
// leave nullopt. The nine entries give array positions 0 to 8: position 7 is inners and position 8
// is lenient.
constexpr FieldSpec<Sample> sample_fields[] = {
    field<&Sample::text, kind::Text>("text"),
    field<&Sample::i64, kind::I64>("i64"),
    field<&Sample::i32, kind::I32>("i32"),
    field<&Sample::f64, kind::F64>("f64"),
    field<&Sample::flag, kind::Bool>("flag"),
    field<&Sample::raw, kind::Raw>("raw", Presence::Defaulted),
    field<&Sample::map, kind::TextMap>("map"),
    field<&Sample::inners, kind::ListOf<kind::Record<Inner, inner_record>>>("inners", Presence::Defaulted),
    field<&Sample::lenient, kind::LenientText>("lenient"),
};
constexpr RecordSpec<Sample> sample_record{"Sample", sample_fields};

// Marks the test failed on a parse error but still returns a null Json, so the caller's read has a
// value to work on.
Json parse(std::string_view text) {
    auto v = parse_json(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Json();
}

}  // namespace

TEST(RecordReader, KindsAcceptTheirValuesAndNullMeansAbsent) {
    // Each kind is tested at its edge: INT64_MIN for i64, INT32_MAX for i32, and the integer 3
    // accepted as f64. An Inner is given once as an object and once as the array ["b",7]. The
    // lenient kind turns a number into the text "12". The undeclared key "other" is ignored.
    auto r = read_record(parse(R"({"text":"t","i64":-9223372036854775808,"i32":2147483647,"f64":3,
        "flag":false,"raw":null,"map":{"k":"v"},"inners":[{"name":"a"},["b",7]],"lenient":12,"other":[{}]})"),
                         sample_record);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->text, "t");
    EXPECT_EQ(r->i64, INT64_MIN);
    EXPECT_EQ(r->i32, 2147483647);
    EXPECT_EQ(r->f64, 3.0);
    EXPECT_EQ(r->flag, false);
    EXPECT_TRUE(r->raw.is_null());
    EXPECT_EQ(r->map->at("k"), "v");
    ASSERT_EQ(r->inners.size(), 2u);
    EXPECT_EQ(r->inners[0].name, "a");
    EXPECT_EQ(r->inners[0].size, 0);
    EXPECT_EQ(r->inners[1].size, 7);
    EXPECT_EQ(r->lenient, "12");

    // null stands for absent in every optional field, including map and the lenient text.
    auto nulls = read_record(parse(R"({"text":null,"i64":null,"flag":null,"map":null,"lenient":null})"), sample_record);
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->text || nulls->i64 || nulls->flag || nulls->map || nulls->lenient);
}

TEST(RecordReader, ErrorTexts) {
    struct Case {
        const char* json;
        const char* error;
    };
    // A number written with a fraction counts as floating point, so even 5.0 is rejected as i64. A
    // value of the right type but out of range is an "invalid value"; a value of the wrong type is
    // an "invalid type". inners is Defaulted, yet null there is still a type error, unlike in the
    // optional fields. An array form is checked for length only after its fields are read.
    const Case cases[] = {
        {R"({"text":5})", "invalid type: integer `5`, expected a string"},
        {R"({"i64":3.7})", "invalid type: floating point `3.7`, expected i64"},
        {R"({"i64":5.0})", "invalid type: floating point `5.0`, expected i64"},
        {R"({"i64":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"i64":"5"})", "invalid type: string \"5\", expected i64"},
        {R"({"i32":3000000000})", "invalid value: integer `3000000000`, expected i32"},
        {R"({"i32":-3000000000})", "invalid value: integer `-3000000000`, expected i32"},
        {R"({"f64":"1.5"})", "invalid type: string \"1.5\", expected f64"},
        {R"({"f64":true})", "invalid type: boolean `true`, expected f64"},
        {R"({"flag":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"map":[]})", "invalid type: sequence, expected a map"},
        {R"({"map":{"a":"x","b":2}})", "invalid type: integer `2`, expected a string"},
        {R"({"inners":{}})", "invalid type: map, expected a sequence"},
        {R"({"inners":null})", "invalid type: null, expected a sequence"},
        {R"({"inners":[{"name":"a"},{"size":1}]})", "missing field `name`"},
        {R"({"inners":[{"name":null}]})", "invalid type: null, expected a string"},
        {R"({"inners":[[]]})", "invalid length 0, expected struct Inner with 2 elements"},
        {R"({"inners":[["a",1,2]]})", "invalid length 3, expected fewer elements in array"},
        {R"({"inners":[5]})", "invalid type: integer `5`, expected struct Inner"},
        {R"("x\n")", "invalid type: string \"x\\n\", expected struct Sample"},
        {R"(null)", "invalid type: null, expected struct Sample"},
        // Members are visited in ascending key order: "f64" fails before "text".
        {R"({"text":1,"f64":"x"})", "invalid type: string \"x\", expected f64"},
        // Array form: fields in order, then the length check.
        {R"([null,null,null,null,null,null,null,[],null,1])", "invalid length 10, expected fewer elements in array"},
        {R"([1,null,null,null,null,null,null,null,null,1])", "invalid type: integer `1`, expected a string"},
    };
    for (const Case& c : cases) {
        auto r = read_record(parse(c.json), sample_record);
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().text(), c.error) << c.json;
    }
}

TEST(RecordReader, ArrayFormFillsFieldsInOrder) {
    // Five elements fill the first five positions, and the positions left out count as absent. So
    // inners stays empty, and [] and {} both read.
    auto r = read_record(parse(R"(["t",1,2,3.5,true])"), sample_record);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->text, "t");
    EXPECT_EQ(r->i32, 2);
    EXPECT_EQ(r->f64, 3.5);
    EXPECT_EQ(r->flag, true);
    EXPECT_TRUE(r->inners.empty());
    EXPECT_TRUE(read_record(parse("[]"), sample_record));
    EXPECT_TRUE(read_record(parse("{}"), sample_record));
}

TEST(RecordReader, FromTextUsesTextOrderAndRejectsRepeatedDeclaredKeys) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: reads
    };
    // Text is read in the order it is written, so "text" now fails before "f64", unlike the parsed
    // case. Repeated undeclared keys pass. A repeated declared key fails at the closing quote of
    // its second key, column 18, before its value is read. A missing field is reported at the
    // inner object's closing brace, column 21. In the array case the tenth element, 7 at column
    // 37, is reported as trailing characters instead of an invalid length.
    const Case cases[] = {
        {R"({"text":"a","other":1,"other":2})", nullptr},
        {R"({"text":"a","text":"b"})", "duplicate field `text` at line 1 column 18"},
        {R"({"inners":[{"name":"a","name":"b"}]})", "duplicate field `name` at line 1 column 29"},
        {R"({"text":1,"f64":"x"})", "invalid type: integer `1`, expected a string at line 1 column 9"},
        {R"({"inners":[{"size":1}]})", "missing field `name` at line 1 column 21"},
        {R"({"text":"a"} x)", "trailing characters at line 1 column 14"},
        {R"(["t",1,2,3.5,true,null,null,[],null,7])", "trailing characters at line 1 column 37"},
        {R"({"inners":[[]]})", "invalid length 0, expected struct Inner with 2 elements at line 1 column 13"},
        {R"(7)", "invalid type: integer `7`, expected struct Sample at line 1 column 1"},
        {R"({"text":"a")", "EOF while parsing an object at line 1 column 11"},
    };
    for (const Case& c : cases) {
        auto r = read_record_from_text(c.text, sample_record);
        if (!c.error) {
            EXPECT_TRUE(r) << c.text << ": " << r.error().text();
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().text(), c.error) << c.text;
        }
    }
}

TEST(RecordReader, FromTextSkipsUndeclaredMembersOfAnyDepthButLimitsDeclaredOnes) {
    const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
    // The undeclared member is skipped rather than parsed, so its 10,000 levels pass, and the
    // declared field after it is still read.
    auto skipped = read_record_from_text(R"({"other":)" + deep + R"(,"text":"a"})", sample_record);
    ASSERT_TRUE(skipped) << skipped.error().text();
    EXPECT_EQ(skipped->text, "a");

    // The record itself is the first level: a raw value may nest 126 more.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(read_record_from_text(R"({"raw":)" + nested(126) + "}", sample_record));
    // 127 more levels make 128 with the record, one past the 127 that parse_json allows by
    // default.
    auto too_deep = read_record_from_text(R"({"raw":)" + nested(127) + "}", sample_record);
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message, "recursion limit exceeded");
}
