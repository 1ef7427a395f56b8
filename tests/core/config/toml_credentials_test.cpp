/*
 * Tests that credential values of the broker record stay hidden, both in the shown text of a
 * document and in configuration errors. `starred` builds a `ShownText` over a document and an
 * optional parser stop, then overwrites the hidden spans with `*`. The first table checks those
 * spans byte for byte, and the second checks how `mask_quoted_text` stars quoted text in parser
 * messages. The remaining tests run `parse_config_document` on broken documents and compare the
 * exact error block built by `at`. They then check with `shows_nothing_of` that no three-byte run
 * of a secret leaks into that block.
 */
#include "config/toml_credentials.hpp"
#include "config/toml_reader.hpp"

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// The document with every hidden stretch starred out (line breaks kept).
std::string starred(std::string document, std::optional<std::size_t> parser_stop = std::nullopt) {
    // The parser stop is passed through unchanged, so a case can say where parsing broke off;
    // `hidden()` then yields spans with `start` and `end` byte offsets into the document.
    const ShownText shown(document, parser_stop);
    // Each byte is replaced on its own, so a two-byte UTF-8 character becomes two stars; the `i <
    // document.size()` check stops a span that reaches past the text from writing out of range.
    for (const auto& span : shown.hidden())
        for (std::size_t i = span.start; i < span.end && i < document.size(); ++i)
            if (document[i] != '\n' && document[i] != '\r') document[i] = '*';
    // The document was taken by value, so the caller's string is untouched and the starred copy is
    // returned.
    return document;
}

// The cases show that only credentials reached through the broker record are hidden: `password` at
// the root, in `[account]` or `[broker.x]` stays visible. Credentials in dotted keys, inline
// tables, table arrays and positional arrays are hidden. In `by_position` the fifth and sixth
// elements (the user name and the password) are starred, and so is every later element. Once a
// statement breaks off, its rest and all following text are starred, and only an earlier complete
// header or key stays.
TEST(CredentialValues, ShownOnlyWhereProvenNoPartOfOne) {
    // One row per input: `name` labels a failure, `document` is the input and `hidden` is the
    // expected output of `starred`.
    struct Case {
        const char* name;
        std::string document;
        std::string hidden;
        // Only the last case sets a stop. For "[tui]\nrefresh_ms = 1\nx = 12y\n", offset 27 is the
        // `y`. The first two lines fill bytes 0 to 20, `x` sits at 21 and `12y` at 25 to 27. The
        // key `x =` stays, the value is starred, and the earlier complete `refresh_ms = 1` stays
        // shown.
        std::optional<std::size_t> parser_stop = std::nullopt;
    } cases[] = {
        {"header", "[broker]\nbase_url = \"u\"\nusername = \"al\"\npassword = 'pw'\n",
         "[broker]\nbase_url = \"u\"\nusername = ****\npassword = ****\n"},
        {"quoted_keys", "[ \"broker\" ]\n\"password\" = \"pw\"\n'username'=\"al\" # note\n\"p\\u0061ssword\" = 1\n",
         "[ \"broker\" ]\n\"password\" = ****\n'username'=**** # note\n\"p\\u0061ssword\" = *\n"},
        {"dotted_at_root", "broker.password = \"pw\"\nbroker . \"username\" = \"al\"\n[broker]\nx.password = \"no\"\n",
         "broker.password = ****\nbroker . \"username\" = ****\n[broker]\nx.password = \"no\"\n"},
        {"inline_table", "broker = { base_url = \"u\", password = \"pw\", client_id = 1 }\n",
         "broker = { base_url = \"u\", password = ****, client_id = 1 }\n"},
        {"table_array", "[[broker]]\npassword = \"pw\"\n[[broker]]\nusername = \"al\"\n",
         "[[broker]]\npassword = ****\n[[broker]]\nusername = ****\n"},
        // Every name and value at or below a credential, its header among them.
        {"below_the_key", "[broker.password]\na = \"pw\"\n[broker]\npassword.b = { c = \"pw\" }\n",
         "*****************\n********\n[broker]\npassword*****************\n"},
        {"by_position", "broker = [\"dxtrade\", \"u\", \"gw\", 5, \"al\", [\"pw\"], 7]\n",
         "broker = [\"dxtrade\", \"u\", \"gw\", 5, ****, ******, *]\n"},
        {"multi_line_strings", "[broker]\npassword = \"\"\"a\\\"\"\"\nb\"\"\"\"\"\nusername = '''\nx'''\n",
         "[broker]\npassword = ********\n******\nusername = ***\n****\n"},
        {"other_tables_and_comments",
         "password = \"root\"\n[account]\npassword = \"acc\"\n[broker.x]\nusername = \"sub\"\n[broker] # password = \"c\"\n",
         "password = \"root\"\n[account]\npassword = \"acc\"\n[broker.x]\nusername = \"sub\"\n[broker] # password = \"c\"\n"},
        {"crlf_and_wide_characters", "[broker]\r\npassword = \"\xC3\xA9t\xC3\xA9\"\r\n",
         "[broker]\r\npassword = *******\r\n"},
        {"tables_of_an_inline_array", "broker = [{ password = \"pw\" }, { username = 'al' }]\n",
         "broker = [{ password = **** }, { username = **** }]\n"},
        // Where a statement breaks off, only its complete header or key stays, and nothing after it.
        {"bad_escape", "[broker]\npassword = \"hu\\q\" x\nusername = \"al\"\n",
         "[broker]\npassword = ********\n***************\n"},
        {"unterminated_string", "[broker]\npassword = \"hu\nusername = 'al\n",
         "[broker]\npassword = ***\n**************\n"},
        {"unterminated_multi_line", "[broker]\npassword = '''hu\n\nab", "[broker]\npassword = *****\n\n**"},
        {"bare_words", "[broker]\npassword = hunter 2\nusername hunter\npassword:x\n",
         "[broker]\npassword = ********\n***************\n**********\n"},
        {"broken_line_before", "[broker]\nx = = 1\npassword = \"pw\"\n", "[broker]\nx = ***\n***************\n"},
        {"hash_in_a_bare_word", "[broker]\npassword = ab#cd\n", "[broker]\npassword = *****\n"},
        {"broken_statement_in_another_table",
         "[tui]\nrefresh_ms = 1 password = \"t\"\n[broker\npassword = \"pw\"\n",
         "[tui]\nrefresh_ms = ****************\n*******\n***************\n"},
        {"open_inline_table", "[broker]\nx = { a = 1 \"pass\\u0077ord\" = \"pw\" }\nb.password = 'x' y\n",
         "[broker]\nx = ********************************\n******************\n"},
        {"key_below_a_credential_broken", "[broker]\npassword.x = \"pw\" y\n", "[broker]\n*******************\n"},
        {"multi_line_string_without_end", "a = [\npassword = \"\"\"pw\n\nmore", "a = *\n****************\n\n****"},
        {"header_then_junk", "[broker] password = \"pw\"\n", "[broker]****************\n"},
        // A line break that TOML does not take ends what is certain.
        {"line_break_toml_does_not_take", "theme = \"a\rpassword = pw\"\ntheme2 = \"b\fusername=al\"\n",
         "theme = **\r**************\n************************\n"},
        {"comment_before_a_lone_cr", "# note\rpassword = \"pw\"\n", "# note\r***************\n"},
        // Where the parser stopped, the statement ends: an earlier complete one stays.
        {"before_the_parser_stop", "[tui]\nrefresh_ms = 1\nx = 12y\n", "[tui]\nrefresh_ms = 1\nx = ***\n", 27},
    };
    // The case name is streamed into the failure message so a mismatch names its row.
    for (const auto& c : cases) EXPECT_EQ(starred(c.document, c.parser_stop), c.hidden) << c.name;
}

// A hundred thousand open brackets must not exhaust the scan; the value is starred in full, and so
// is the whole next line, because the statement never closes.
TEST(CredentialValues, DeepNestingEndsTheStatement) {
    // The `username` line after the brackets is a separate statement, but the statement it follows
    // never closes, so all 15 of its characters are starred.
    const std::string deep = "[broker]\npassword = " + std::string(100000, '[') + "\nusername = \"al\"\n";
    EXPECT_EQ(starred(deep), "[broker]\npassword = " + std::string(100000, '*') + "\n***************\n");
}

// `mask_quoted_text` stars the document text that a message quotes, one star per character. The
// two-byte `é` becomes a single `*`, and a backslash before an escape letter is kept. Fixed
// wording such as "closing ']'" and "end-of-file" stays as it is. The unquoted number after "saw",
// as in "saw 13", is starred as well.
TEST(CredentialValues, QuotedTextOfParserMessagesIsStarred) {
    struct Case {
        const char* message;
        const char* masked;
    } cases[] = {
        {"Error while parsing string: unknown escape sequence '\\q'",
         "Error while parsing string: unknown escape sequence '\\*'"},
        {"Error while parsing key-value pair: expected a comment or whitespace, saw '\xC3\xA9'",
         "Error while parsing key-value pair: expected a comment or whitespace, saw '*'"},
        {"Error while parsing value: expected value, saw '''", "Error while parsing value: expected value, saw '*'"},
        {"Error while parsing integer: '98765432109876543210' is not representable in 64 bits",
         "Error while parsing integer: '********************' is not representable in 64 bits"},
        {"Error while parsing date: expected month between 1 and 12 (inclusive), saw 13",
         "Error while parsing date: expected month between 1 and 12 (inclusive), saw **"},
        {"Error while parsing array: expected comma or closing ']', saw 'x'",
         "Error while parsing array: expected comma or closing ']', saw '*'"},
        {"Error while parsing string: encountered end-of-file", "Error while parsing string: encountered end-of-file"},
        {"Error while parsing key-value pair: cannot redefine existing table 'password.x'",
         "Error while parsing key-value pair: cannot redefine existing table '**********'"},
        {"Error while parsing key-value pair: cannot redefine existing floating-point 'a.b' as table",
         "Error while parsing key-value pair: cannot redefine existing floating-point '***' as table"},
        {"Error while parsing key-value pair: cannot insert 'a.b' into existing inline table",
         "Error while parsing key-value pair: cannot insert '***' into existing inline table"},
    };
    // The message itself labels a failure, since the rows have no names.
    for (const auto& c : cases) EXPECT_EQ(mask_quoted_text(c.message), c.masked) << c.message;
}

std::string at(int line, int column, const std::string& source_line, int carets, const std::string& message) {
    const std::string gutter(std::to_string(line).size() + 1, ' ');
    return "TOML parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + "\n" + gutter +
           "|\n" + std::to_string(line) + " | " + source_line + "\n" + gutter + "|" + std::string(column, ' ') +
           std::string(carets, '^') + "\n" + message + "\n";
}

// No three bytes in a row of any of the values appear anywhere in the error text.
::testing::AssertionResult shows_nothing_of(const std::string& text, const std::vector<std::string>& values) {
    // Every window of three bytes is searched for; a value shorter than three bytes is not checked
    // at all, and "Qz9Jx" gives the windows "Qz9", "z9J" and "9Jx".
    for (std::string_view value : values)
        for (std::size_t i = 0; i + 3 <= value.size(); ++i)
            if (text.find(value.substr(i, 3)) != std::string::npos)
                return ::testing::AssertionFailure() << "shows \"" << value.substr(i, 3) << "\" in:\n" << text;
    // Success carries no text, so a passing check adds nothing to the test output.
    return ::testing::AssertionSuccess();
}

const std::string B = "[broker]\nbase_url = \"x\"\n";
// Expected source lines are written as a kept prefix plus a count of stars, for example `"broker =
// " + stars(40)`.
std::string stars(std::size_t count) { return std::string(count, '*'); }
// The three bytes of the UTF-8 byte order mark; in `two_byte_order_marks` the first is skipped and
// the second is reported as a six-byte stray that shows as six stars.
const std::string bom = "\xEF\xBB\xBF";

// Each document must fail, with the credential starred both in the shown source line and in the
// quoted parts of the message. In `integer_password` the value starts after the 11 characters of
// "password = ", so the column is 12 with 8 carets under "98765432". `float_user_name` lists the
// digit form as well, because its message stars 10 characters against the 5 written.
TEST(CredentialValues, NeverShownInAConfigurationError) {
    // One broken document per row: `values` holds the secrets to search for, and `error` is the
    // full expected rendering.
    struct Case {
        const char* name;
        std::string document;
        std::vector<std::string> values;  // as written in the document
        std::string error;
    } cases[] = {
        {"bad_escape", B + "password = \"Qz9J\\qXw\"\n", {"Qz9J\\qXw"},
         at(3, 18, "password = **********", 1, "Error while parsing string: unknown escape sequence '\\*'")},
        {"integer_password", B + "password = 98765432\n", {"98765432"},
         at(3, 12, "password = ********", 8, "invalid type: integer `********`, expected a string")},
        {"float_user_name", B + "username = 6.5e7\n", {"6.5e7", "65000000"},
         at(3, 12, "username = *****", 5, "invalid type: floating point `**********`, expected a string")},
        {"boolean_password", B + "password = true\n", {"true"},
         at(3, 12, "password = ****", 4, "invalid type: boolean `****`, expected a string")},
        {"user_name_in_array", B + "username = [\"Qz9Jx\"]\n", {"Qz9Jx"},
         at(3, 12, "username = *********", 9, "invalid type: sequence, expected a string")},
        {"duplicate_key", B + "password = \"Qz9Jx\"\npassword = \"Wv7Kp\"\n", {"Wv7Kp"},
         at(4, 1, "password = *******", 8, "duplicate key `password` in table `broker`")},
        {"single_quoted", B + "password = 'Qz9Jx' 'Wv7'\n", {"Qz9Jx", "Wv7"},
         at(3, 20, "password = *************", 1,
            "Error while parsing key-value pair: expected a comment or whitespace, saw '*'")},
        {"quoted_key", B + "\"password\" = \"Qz9Jx\" ; \n", {"Qz9Jx"},
         at(3, 22, "\"password\" = **********", 1,
            "Error while parsing key-value pair: expected a comment or whitespace, saw '*'")},
        {"dotted_key", "broker.password = \"Qz9Jx\"\nbroker.password = \"Wv7Kp\"\n", {"Wv7Kp"},
         at(2, 8, "broker.password = *******", 8, "duplicate key `password` in table `broker`")},
        // The record's own error on this line shows the line with the credentials starred.
        {"inline_table", "broker = { username = \"Qz9Jx\", password = \"Wv7Kp\" }\n", {"Qz9Jx", "Wv7Kp"},
         at(1, 10, "broker = { username = *******, password = ******* }", 42, "missing field `base_url`")},
        {"by_position", "broker = [\"dxtrade\", \"x\", \"gw\", 5, \"Qz9Jx\", 98765432]\n", {"Qz9Jx", "98765432"},
         at(1, 45, "broker = [\"dxtrade\", \"x\", \"gw\", 5, *******, ********]", 8,
            "invalid type: integer `********`, expected a string")},
        {"multi_line_with_bad_escape", B + "password = \"\"\"Qz9J\nXw\\q7Kp\nend\"\"\"\n", {"Qz9J", "Xw\\q7Kp"},
         at(4, 4, "*******", 1, "Error while parsing string: unknown escape sequence '\\*'")},
        {"unterminated_multi_line", B + "password = '''Qz9J\nXw7Kp\n", {"Xw7Kp"},
         at(4, 6, "*****", 1, "Error while parsing literal string: encountered end-of-file")},
        {"too_large_integer", B + "password = 98765432109876543210\n", {"98765432109876543210"},
         at(3, 32, "password = ********************", 1,
            "Error while parsing decimal integer: '********************' is not representable in 64 bits")},
        {"bare_word", B + "password = Qz9Jx\n", {"Qz9Jx"},
         at(3, 12, "password = *****", 1, "Error while parsing value: could not determine value type")},
        // Statements that break off, or text that the parser reads otherwise than a simple scan would,
        // around the credential.
        {"missing_comma", "broker = { base_url = \"x\" password = \"Qz9Jx7Wv\" }\n", {"Qz9Jx7Wv"},
         at(1, 27, "broker = " + stars(40), 1, "Error while parsing inline table: expected comma or closing '}', saw '*'")},
        {"header_and_key_on_one_line", "[broker] password = \"Qz9Jx7Wv\"\n", {"Qz9Jx7Wv"},
         at(1, 10, "[broker]" + stars(22), 1, "Error while parsing table header: expected a comment or whitespace, saw '*'")},
        {"array_open_on_the_line_before", B + "hosts = [\"a\",\npassword = \"Qz9Jx7Wv\"\n", {"Qz9Jx7Wv"},
         at(4, 1, stars(21), 1, "Error while parsing value: could not determine value type")},
        {"multi_line_string_open_before", B + "theme = \"\"\"a\npassword = \"Qz9Jx7Wv\"\n", {"Qz9Jx7Wv"},
         at(4, 22, stars(21), 1, "Error while parsing string: encountered end-of-file")},
        // The whole file is one line of the block.
        {"lone_cr_line_breaks", "[broker]\rbase_url = \"x\"\rpassword = \"Qz9Jx7Wv\"\r", {"Qz9Jx7Wv"},
         at(1, 10, "[broker]" + stars(37), 1, "Error while parsing table header: expected '\\n' after '\\r', saw '*'")},
        {"comment_ended_by_lone_cr", B + "# note\rpassword = \"Qz9Jx7Wv\"\n", {"Qz9Jx7Wv"},
         at(3, 8, "# note" + stars(22), 1, "Error while parsing comment: expected '\\n' after '\\r', saw '*'")},
        {"form_feed_for_a_line_break", B + "client_id = 1\fpassword = \"Qz9Jx7Wv\"\n", {"Qz9Jx7Wv"},
         at(3, 14, "client_id = " + stars(23), 1,
            "Error while parsing key-value pair: vertical tabs '\\v' and form-feeds '\\f' are not legal line breaks "
            "in TOML")},
        // Only the mark at the very start is skipped: a second one is a stray character.
        {"two_byte_order_marks", bom + bom + "broker = { base_url = \"x\", password = \"Qz9Jx7Wv\" }\n", {"Qz9Jx7Wv"},
         at(1, 1, stars(51), 1, "Error while parsing root table: expected space or tab, saw '******'")},
        {"hash_in_a_bare_value", B + "password = Qz9J#x7Wv\n", {"Qz9Jx7Wv"},
         at(3, 12, "password = *********", 1, "Error while parsing value: could not determine value type")},
        {"inline_array_of_broker_tables", "broker = [{ base_url = \"x\", password = \"Qz9Jx7Wv\" }]\n",
         {"Qz9Jx7Wv"},
         at(1, 11, "broker = [{ base_url = \"x\", password = ********** }]", 41,
            "wanted exactly 1 element, more than 1 element")},
        {"duplicate_key_inside_the_value", B + "password = { Qz9Jx7Wv = 1, Qz9Jx7Wv = 2 }\n", {"Qz9Jx7Wv"},
         at(3, 28, "password = ******************************", 8,
            "duplicate key `********` in table `broker.password`")},
        {"duplicate_key_below_a_hidden_name", B + "x = [{ username = \"a\", Qz9Jx7Wv = { k = 1, k = 2 } }] y\n",
         {"Qz9Jx7Wv"}, at(3, 44, "x = " + stars(51), 1, "duplicate key `*` in table `broker.x.********`")},
        // Text that some editors show as a line break holds no certain value.
        {"value_across_a_foreign_line_break", B + "client_id = \"\xE2\x80\xA8password = Qz9Jx7Wv\"\n", {"Qz9Jx7Wv"},
         at(3, 13, "client_id = " + stars(22), 24, "invalid type: string \"********************\", expected i32")},
        // A construct left open in another table: the parser stops at the end of the file.
        {"string_open_in_another_table",
         "[account]\nid = \"\"\"acc1\n\n[broker]\nbase_url = \"https://127.0.0.1:9\"\nusername = \"alice\"\n"
         "password = \"Qz9Jx7Wv\"",
         {"alice", "Qz9Jx7Wv"}, at(7, 22, stars(21), 1, "Error while parsing string: encountered end-of-file")},
        // A positional array that breaks before its credentials, on its line or spread over lines.
        {"positional_missing_comma", "broker = [\"dxtrade\", \"https://127.0.0.1:9\" \"gw\", 1, \"alice\", \"Qz9Jx7Wv\"]\n",
         {"alice", "Qz9Jx7Wv"},
         at(1, 44, "broker = " + stars(63), 1, "Error while parsing array: expected comma or closing ']', saw '*'")},
        {"positional_after_a_no_break_space",
         "\xC2\xA0" "broker = [\"dxtrade\", \"https://127.0.0.1:9\", \"gw\", 1, \"alice\", \"Qz9Jx7Wv\"]\n",
         {"alice", "Qz9Jx7Wv"}, at(1, 1, stars(74), 1, "Error while parsing root table: expected space or tab, saw '******'")},
        {"positional_over_lines",
         "broker = [\n  \"dxtrade\",\n  \"https://127.0.0.1:9\"\n  \"gw\", 1,\n  \"alice\", \"Qz9Jx7Wv\",\n]\n",
         {"alice", "Qz9Jx7Wv"},
         at(4, 3, stars(10), 1, "Error while parsing array: expected comma or closing ']', saw '*'")},
        // A slip earlier on the line, then a credential without `=` or with junk before it.
        {"slip_then_key_without_equals", B + "client_id = 1 password: \"Qz9Jx7Wv\"\n", {"Qz9Jx7Wv"},
         at(3, 15, "client_id = " + stars(22), 1,
            "Error while parsing key-value pair: expected a comment or whitespace, saw '*'")},
        {"junk_before_equals", B + "password .= \"Qz9Jx7Wv\"\n", {"Qz9Jx7Wv"},
         at(3, 11, stars(22), 1, "Error while parsing key: expected bare key starting character or string delimiter, saw '*'")},
        // Names and values below a credential, used as tables or dotted keys.
        {"bad_line_below_a_credential_table", B + "[broker.password]\n\\x = \"Qz9Jx7Wv\"\n", {"Qz9Jx7Wv"},
         at(4, 1, stars(15), 1, "Error while parsing root table: expected keys, tables, whitespace or comments, saw '*'")},
        {"header_below_a_credential", B + "[broker.password.Qz9Jx7Wv]\n", {"Qz9Jx7Wv"},
         at(3, 1, stars(26), 26, "invalid type: map, expected a string")},
        {"duplicate_below_a_credential", B + "[broker.username]\nQz9Jx7Wv = 1\nQz9Jx7Wv = 2\n", {"Qz9Jx7Wv"},
         at(5, 1, stars(12), 8, "duplicate key `********` in table `broker.username`")},
        // A multi-line credential left open swallows the next statement's opening quotes.
        {"open_credential_swallows_quotes", B + "password = \"\"\"Qz9Jx7Wv\nusername = \"\"\"alice\"\"\"\n",
         {"alice", "Qz9Jx7Wv"},
         at(4, 15, stars(22), 1, "Error while parsing key-value pair: expected a comment or whitespace, saw '*'")},
    };
    // Each row is checked three ways: parsing fails, the text matches exactly, and no fragment of
    // a listed value appears.
    for (const auto& c : cases) {
        auto config = parse_config_document(c.document);
        // `ASSERT` stops this pass when a document parses, because reading `error()` from a value
        // would be meaningless.
        ASSERT_FALSE(config.has_value()) << c.name;
        EXPECT_EQ(config.error(), c.error) << c.name;
        // The fragment check catches a leak even where the exact text differs, since it looks for
        // three-byte runs rather than whole strings.
        EXPECT_TRUE(shows_nothing_of(config.error(), c.values)) << c.name;
    }
}


// Hiding reaches only credentials: a wrong `client_id` shows its own value in the line and in the
// message.
TEST(CredentialValues, OtherValuesStayInTheError) {
    auto config = parse_config_document(B + "password = \"Qz9Jx\"\nclient_id = \"Wv7Kp\"\n");
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(), at(4, 13, "client_id = \"Wv7Kp\"", 7, "invalid type: string \"Wv7Kp\", expected i32"));
    // On one line, the password is starred while the wrong `base_url` stays readable. The 5 is at
    // column 43, after "broker = { " (11 characters), "password = " (11), the quoted password (7),
    // ", " (2) and "base_url = " (11). The starred password keeps its width of 7, quotes included.
    auto same_line = parse_config_document("broker = { password = \"Qz9Jx\", base_url = 5 }\n");
    ASSERT_FALSE(same_line.has_value());
    EXPECT_EQ(same_line.error(), at(1, 43, "broker = { password = *******, base_url = 5 }", 1,
                                     "invalid type: integer `5`, expected a string"));
}

}  // namespace
