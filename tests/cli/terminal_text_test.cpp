#include "terminal_text.hpp"

#include <gtest/gtest.h>

using tolvane::cli::append_terminal_safe;
using tolvane::cli::terminal_safe;

TEST(TerminalText, EscapesWhatATerminalActsOn) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // C1 controls are escaped both as two-byte UTF-8 (C2 80..9F) and as lone bytes 80..9F. A byte
    // in 80..9F that continues a valid character stays, as in the euro and emoji cases. After a
    // cut-short lead byte, the 80..9F byte is escaped while the lead byte is kept.
    const Case cases[] = {
        {"plain text, tab and line feed", "Account:  DEMO-1 (x)\tok\n", "Account:  DEMO-1 (x)\tok\n"},
        {"clipboard write", "\x1b]52;c;aGk=\x07", "\\u{1b}]52;c;aGk=\\u{7}"},
        {"window title, string terminator", "\x1b]0;owned\x1b\\", "\\u{1b}]0;owned\\u{1b}\\"},
        {"carriage return and erase line", "ok\r\x1b[2Kfake", "ok\\u{d}\\u{1b}[2Kfake"},
        {"nul, backspace, DEL", std::string("a\0b\bc\x7f", 6), "a\\u{0}b\\u{8}c\\u{7f}"},
        {"C1 as UTF-8: CSI, NEL, OSC, first and last", "\xc2\x9b" "31m \xc2\x85 \xc2\x9d \xc2\x80\xc2\x9f",
         "\\u{9b}31m \\u{85} \\u{9d} \\u{80}\\u{9f}"},
        {"printable non-ASCII kept, continuation bytes 80..9F included", "\xc2\xa0 \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\xc2\xa0 \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"stray 80..9F byte read as C1 by an 8-bit terminal", "x\x9b" "1m\x80", "x\\u{9b}1m\\u{80}"},
        {"other invalid bytes kept", "\xff\xc3 \xa0\xe2\xa2", "\xff\xc3 \xa0\xe2\xa2"},
        {"cut-short sequences ending in 80..9F", "\xe0\x9b \xe2\x82", "\xe0\\u{9b} \xe2\\u{82}"},
        {"C2 alone at the end", "a\xc2", "a\xc2"},
        {"backslash is no control", "\\u{1b}", "\\u{1b}"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(terminal_safe(c.in), c.out) << c.name;
}

TEST(TerminalText, AppendsToWhatIsThere) {
    std::string out = "held ";
    append_terminal_safe(out, "\x1b[2K\n");
    append_terminal_safe(out, "tail");
    // Each call appends after what is already there without touching it, and the line feed stays
    // literal.
    EXPECT_EQ(out, "held \\u{1b}[2K\ntail");
}

TEST(TerminalText, ServerTextLosesItsLayout) {
    // Set inside the program's lines, a server's line feed or tab would forge a
    // line or column; everything else is left to the escaping above.
    EXPECT_EQ(tolvane::cli::without_layout("Name\n\tType:     Paper\r\x1b"), "Name\\u{a}\\u{9}Type:     Paper\r\x1b");
    EXPECT_EQ(terminal_safe(tolvane::cli::without_layout("a\nb\r")), "a\\u{a}b\\u{d}");
}
