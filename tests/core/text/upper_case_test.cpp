#include "text/upper_case.hpp"

#include "text/upper_case_table.hpp"
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

using namespace std::string_literals;
using tolvane::text::full_upper_case;

namespace {

std::string utf8(std::initializer_list<char32_t> code_points) {
    std::string out;
    for (const char32_t cp : code_points) tolvane::append_utf8(out, cp);
    return out;
}

TEST(FullUpperCase, MapsEachCodePointWithoutLocaleOrContext) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"abc xyz 09 {}~", "ABC XYZ 09 {}~"},
        {"a\0b"s, "A\0B"s},
        // One character becoming two or three.
        {"stra\u00dfe", "STRASSE"},
        {"\ufb03", "FFI"},
        {"\u0149", "\u02bcN"},
        {"\u0390", "\u0399\u0308\u0301"},
        {"\u1fb3\u1fbc", "\u0391\u0399\u0391\u0399"},  // iota subscript, small and title case
        {"\u0587", "\u0535\u0552"},                    // Armenian ligature
        // Conditional entries do not apply: no final-sigma, Turkish or Lithuanian rules.
        {"\u03c3\u03c2", "\u03a3\u03a3"},
        {"i\u0131\u0130", "II\u0130"},
        {"i\u0307", "I\u0307"},
        {"\u01c5\u01c6", "\u01c4\u01c4"},  // title case and small dz with caron
        // Scripts, BMP and beyond.
        {"\u043f\u0440\u0438\u0432\u0435\u0442", "\u041f\u0420\u0418\u0412\u0415\u0422"},
        {"\u03b1\u03b2\u03ac", "\u0391\u0392\u0386"},
        {"\u10d0", "\u1c90"},    // Georgian
        {"\uab70", "\u13a0"},    // Cherokee
        {"\u2c30", "\u2c00"},    // Glagolitic
        {"\U00010428", "\U00010400"},  // Deseret
        {"\U0001e922", "\U0001e900"},  // Adlam
        {"\U00010597", "\U00010570"},  // Vithkuqi, new in Unicode 14
        {"\u4e2d\u6587 \u0410 \U0001f600", "\u4e2d\u6587 \u0410 \U0001f600"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(full_upper_case(in), out) << in;
}

TEST(FullUpperCase, KeepsBytesThatAreNotUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"\x80", "\x80"},
        {"a\xc3" "b", "A\xc3" "B"},                    // a lead byte without its continuation
        {"\xc0\xaf\xc1\xbf" "a", "\xc0\xaf\xc1\xbf" "A"},  // overlong forms
        {"\xe0\x80\xaf", "\xe0\x80\xaf"},
        {"\xed\xa0\x80x", "\xed\xa0\x80X"},            // an encoded surrogate
        {"\xf4\x90\x80\x80z", "\xf4\x90\x80\x80Z"},    // past U+10FFFF
        {"\xf8\x88\x80\x80\x80", "\xf8\x88\x80\x80\x80"},
        {"\xc3\xa9\xff\xc3\xa9", "\xc3\x89\xff\xc3\x89"},
        {"\xe2\x82\xc3\xa9", "\xe2\x82\xc3\x89"},      // a cut sequence, then a whole one
        {"\xc3\x9f\xe2\x82", "SS\xe2\x82"},            // cut at the end
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(full_upper_case(in), out) << in;
}

// Lookups are binary searches: every generated row must be found.
TEST(FullUpperCase, FindsEveryTableRow) {
    using namespace tolvane::text::detail;
    ASSERT_GT(single_upper.size(), 1000u);
    ASSERT_GT(multiple_upper.size(), 90u);
    for (const SingleUpper& row : single_upper)
        EXPECT_EQ(full_upper_case(utf8({row.from})), utf8({row.to})) << std::hex << static_cast<std::uint32_t>(row.from);
    for (const MultipleUpper& row : multiple_upper) {
        std::string expected;
        for (const char32_t cp : row.to)
            if (cp != 0) tolvane::append_utf8(expected, cp);
        EXPECT_EQ(full_upper_case(utf8({row.from})), expected) << std::hex << static_cast<std::uint32_t>(row.from);
    }
}

}  // namespace
