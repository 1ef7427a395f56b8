#include "config/toml_error.hpp"

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

TEST(TomlErrorText, PositionBlockAndPathOnlyForms) {
    struct Case {
        const char* name;
        std::string document;
        std::optional<ByteSpan> span;
        std::vector<std::string> keys;
        std::string text;
    } cases[] = {
        {"no_position_with_path", "", std::nullopt, {"broker", "base_url"}, "oops\nin `broker.base_url`\n"},
        {"no_position_no_path", "", std::nullopt, {}, "oops\n"},
        {"path_hidden_when_placed", "a = 1\n", ByteSpan{4, 5}, {"a"},
         "TOML parse error at line 1, column 5\n  |\n1 | a = 1\n  |     ^\noops\n"},
        // Carets stop at the end of the line; the line is shown without its CR.
        {"multi_line_stretch", "x\r\n[[t]]\r\nk = 1\r\n", ByteSpan{3, 15}, {},
         "TOML parse error at line 2, column 1\n  |\n2 | [[t]]\n  | ^^^^^\noops\n"},
        // At the end of the text there is still one caret.
        {"end_of_text", "a = ", ByteSpan{4, 4}, {}, "TOML parse error at line 1, column 5\n  |\n1 | a = \n  |     ^\noops\n"},
        {"end_after_newline", "a = 1\n", ByteSpan{6, 6}, {}, "TOML parse error at line 2, column 1\n  |\n2 | \n  | ^\noops\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_toml_error(c.document, c.span, "oops", c.keys), c.text) << c.name;
}

TEST(TomlErrorText, ByteOffsetsFromCharacterColumns) {
    const std::string document = "\xC3\xA9t\xC3\xA9\nab";
    EXPECT_EQ(byte_offset_of(document, 1, 1), 0u);
    EXPECT_EQ(byte_offset_of(document, 1, 3), 3u);
    EXPECT_EQ(byte_offset_of(document, 1, 99), 5u);  // clamped to the line end
    EXPECT_EQ(byte_offset_of(document, 2, 2), 7u);
    EXPECT_EQ(byte_offset_of(document, 9, 1), document.size());
}

}  // namespace
