/*
 * Tests append_debug_quoted, which appends text in double quotes with escapes, spends a byte
 * budget and marks an unshown tail with "...". It also tests debug_quoted, which quotes the whole
 * text without a limit.
 */
#include "text/debug_text.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

// The budget counts input bytes, never output ones, and a character that
// starts inside it is shown whole.
TEST(AppendDebugQuoted, ABudgetCutsBetweenCharactersAndMarksTheCut) {
    struct Case {
        std::string text;
        std::size_t budget;
        std::string shown;
        std::size_t left;
    };
    // For "abcdef" with budget 3, "abc" uses it all, so "..." follows the closing quote. With
    // budget 2, a two-byte character that starts at byte 2 is still shown whole, and the budget
    // ends at 0.
    const Case cases[] = {
        {"", 4, R"("")", 4},
        {"abc", 5, R"("abc")", 2},
        {"abc", 3, R"("abc")", 0},
        {"abcdef", 3, R"("abc"...)", 0},
        {"a\xC3\xA9", 2, "\"a\xC3\xA9\"", 0},
        {"a\xC3\xA9z", 2, "\"a\xC3\xA9\"...", 0},
        {"\xE2\x82\xAC!", 1, "\"\xE2\x82\xAC\"...", 0},
        {"\xFF\xC3(z", 3, "\"\xEF\xBF\xBD\xEF\xBF\xBD(\"...", 0},
        {"\n\"\x1b" "x", 3, R"("\n\"\u{1b}"...)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out = "<";
        std::size_t budget = c.budget;
        tolvane::append_debug_quoted(out, c.text, budget);
        EXPECT_EQ(out, "<" + c.shown);
        EXPECT_EQ(budget, c.left);
    }
}

TEST(AppendDebugQuoted, WithoutABudgetTheWholeTextIsShown) {
    // 300 bytes before the escapes check that no built-in limit cuts long text.
    const std::string text = std::string(300, '7') + "\t\xC2\x9B\xC3\xA9\xFF";
    EXPECT_EQ(tolvane::debug_quoted(text), "\"" + std::string(300, '7') + "\\t\\u{9b}\xC3\xA9\xEF\xBF\xBD\"");
}
