#include "config/toml_credentials.hpp"
#include "config/toml_reader.hpp"

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// The document with every found stretch starred out (line breaks kept).
std::string starred(std::string document) {
    for (const auto& span : find_credential_values(document))
        for (std::size_t i = span.start; i < span.end && i < document.size(); ++i)
            if (document[i] != '\n' && document[i] != '\r') document[i] = '*';
    return document;
}

TEST(CredentialValues, FoundInEveryFormAndNowhereElse) {
    struct Case {
        const char* name;
        std::string document;
        std::string hidden;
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
        {"below_the_key", "[broker.password]\na = \"pw\"\n[broker]\npassword.b = { c = \"pw\" }\n",
         "[broker.password]\na = ****\n[broker]\npassword.b = ************\n"},
        {"by_position", "broker = [\"dxtrade\", \"u\", \"gw\", 5, \"al\", [\"pw\"], 7]\n",
         "broker = [\"dxtrade\", \"u\", \"gw\", 5, ****, ******, *]\n"},
        {"multi_line_strings", "[broker]\npassword = \"\"\"a\\\"\"\"\nb\"\"\"\"\"\nusername = '''\nx'''\n",
         "[broker]\npassword = ********\n******\nusername = ***\n****\n"},
        {"other_tables_and_comments",
         "password = \"root\"\n[account]\npassword = \"acc\"\n[broker.x]\nusername = \"sub\"\n[broker] # password = \"c\"\n",
         "password = \"root\"\n[account]\npassword = \"acc\"\n[broker.x]\nusername = \"sub\"\n[broker] # password = \"c\"\n"},
        {"crlf_and_wide_characters", "[broker]\r\npassword = \"\xC3\xA9t\xC3\xA9\"\r\n",
         "[broker]\r\npassword = *******\r\n"},
        // Broken statements: from the value to the end of the line where it broke off.
        {"bad_escape", "[broker]\npassword = \"hu\\q\" x\nusername = \"al\"\n",
         "[broker]\npassword = ********\nusername = ****\n"},
        {"unterminated_string", "[broker]\npassword = \"hu\nusername = 'al\n",
         "[broker]\npassword = ***\nusername = ***\n"},
        {"unterminated_multi_line", "[broker]\npassword = '''hu\n\nab", "[broker]\npassword = *****\n\n**"},
        {"bare_words", "[broker]\npassword = hunter 2\nusername hunter\npassword:x\n",
         "[broker]\npassword = ********\nusername ******\npassword**\n"},
        {"after_the_value", "broker = { password = \"pw\" base_url = \"u\" }\ntheme = 1\n",
         "broker = { password = *********************\ntheme = 1\n"},
        {"broken_array", "[broker]\npassword = [\"a\",\n \"b\" \"c\"]\ntheme = \"t\"\n",
         "[broker]\npassword = *****\n*********\ntheme = \"t\"\n"},
        {"broken_line_before", "[broker]\nx = = 1\npassword = \"pw\"\n", "[broker]\nx = = 1\npassword = ****\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(starred(c.document), c.hidden) << c.name;
}

TEST(CredentialValues, DeepNestingEndsTheStatement) {
    const std::string deep = "[broker]\npassword = " + std::string(100000, '[') + "\nusername = \"al\"\n";
    EXPECT_EQ(starred(deep), "[broker]\npassword = " + std::string(100000, '*') + "\nusername = ****\n");
}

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
    };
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
    for (std::string_view value : values)
        for (std::size_t i = 0; i + 3 <= value.size(); ++i)
            if (text.find(value.substr(i, 3)) != std::string::npos)
                return ::testing::AssertionFailure() << "shows \"" << value.substr(i, 3) << "\" in:\n" << text;
    return ::testing::AssertionSuccess();
}

const std::string B = "[broker]\nbase_url = \"x\"\n";

TEST(CredentialValues, NeverShownInAConfigurationError) {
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
    };
    for (const auto& c : cases) {
        auto config = parse_config_document(c.document);
        ASSERT_FALSE(config.has_value()) << c.name;
        EXPECT_EQ(config.error(), c.error) << c.name;
        EXPECT_TRUE(shows_nothing_of(config.error(), c.values)) << c.name;
    }
}

TEST(CredentialValues, OtherValuesStayInTheError) {
    auto config = parse_config_document(B + "password = \"Qz9Jx\"\nclient_id = \"Wv7Kp\"\n");
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(), at(4, 13, "client_id = \"Wv7Kp\"", 7, "invalid type: string \"Wv7Kp\", expected i32"));
    auto same_line = parse_config_document("broker = { password = \"Qz9Jx\", base_url = 5 }\n");
    ASSERT_FALSE(same_line.has_value());
    EXPECT_EQ(same_line.error(), at(1, 43, "broker = { password = *******, base_url = 5 }", 1,
                                     "invalid type: integer `5`, expected a string"));
}

}  // namespace
