/*
 * Tests how `parse_config_document` turns TOML text into a `Config`. `read_ok` unwraps documents
 * that must parse, so the tests can compare the broker, account, tui, theme and hotkey fields,
 * filled in from defaults where the document leaves them out. The parameterized
 * `ConfigReaderError` suite takes documents that must fail and compares the whole rendered error
 * block built by `at`. The `Table` rows cover wrong types and values; the `DuplicateKeys` rows
 * cover keys defined twice. A last test feeds very deep nesting.
 */
#include "config/defaults.hpp"
#include "config/toml_reader.hpp"

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Returns the parsed config or a default one, so a failed parse is reported once and the calling
// test keeps running on defaults instead of throwing.
Config read_ok(const std::string& text) {
    auto config = parse_config_document(text);
    // The parser's error text is streamed into the failure, so a broken case shows why it did not
    // parse.
    EXPECT_TRUE(config.has_value()) << config.error();
    // `value_or` falls back to `Config{}` when parsing failed, so no exception is thrown from
    // `value()`.
    return config.value_or(Config{});
}

// Only `base_url` is given; `broker_type` becomes `dxtrade`, `refresh_ms` 100, the theme stays
// unset and the six default hotkeys are filled in.
TEST(ConfigReader, MinimalDocumentGetsEveryDefault) {
    const Config config = read_ok("[broker]\nbase_url = \"https://demo\"\n");
    EXPECT_EQ(config.broker.broker_type, BrokerType::dxtrade);
    EXPECT_EQ(config.broker.base_url, "https://demo");
    EXPECT_EQ(config.account, AccountConfig{});
    EXPECT_FALSE(config.account.allow_live);
    EXPECT_EQ(config.tui.refresh_ms, 100u);
    EXPECT_FALSE(config.tui.debug_log);
    EXPECT_FALSE(config.theme);
    // `ASSERT` guards the indexed reads `hotkeys[2]` and `hotkeys[5]` below.
    ASSERT_EQ(config.hotkeys.size(), 6u);
    EXPECT_EQ(config.hotkeys, default_hotkeys());
    // The fields are key, action, quantity and price offset; a binding such as close_position
    // carries neither a quantity nor an offset.
    EXPECT_EQ(config.hotkeys[2], (HotkeyBinding{"Alt+1", "limit_sell", 1.0, 0.05}));
    EXPECT_EQ(config.hotkeys[5], (HotkeyBinding{"Shift+X", "close_position", std::nullopt, std::nullopt}));
}

// Starts with a byte order mark and includes an unknown `Extra` key and a stray `allow_live` under
// `[broker]`; both are accepted and have no effect.
TEST(ConfigReader, CompleteDocument) {
    const Config config = read_ok(
        "\xEF\xBB\xBFtheme = \"dark\"\n"
        "[broker]\n"
        "password = \"p\"\nbroker_type = \"ibkr\"\nbase_url = \"https://x\"\n"
        "gateway_address = \"127.0.0.1:4002\"\nclient_id = -7\nusername = \"u\"\nallow_live = true\nExtra = { a = [1] }\n"
        "[account]\nid = \"ACC-1\"\nallow_live = true\n"
        "[tui]\nrefresh_ms = 250\ndebug_log = \"\"\n"
        "[[hotkeys]]\nkey = \"Shift+!\"\naction = \"limit_buy\"\nquantity = 3\n"
        "[[hotkeys]]\nkey = \"Alt+1\"\naction = \"limit_sell\"\nquantity = 1.5\nprice_offset = -0.05\n");
    EXPECT_EQ(config.theme, "dark");
    // The fields follow the order of the positional array form: type, base_url, gateway_address,
    // client_id, username and password. A negative `client_id` such as -7 is accepted.
    EXPECT_EQ(config.broker, (BrokerConfig{BrokerType::ibkr, "https://x", "127.0.0.1:4002", -7, "u", "p"}));
    EXPECT_EQ(config.account, (AccountConfig{"ACC-1", true}));
    // `debug_log = ""` is kept as a present empty value, unlike the unset value of the minimal
    // document.
    EXPECT_EQ(config.tui, (TuiConfig{250, ""}));
    ASSERT_EQ(config.hotkeys.size(), 2u);
    // The integer quantity 3 is read as 3.0; `price_offset` is left out, so it stays empty.
    EXPECT_EQ(config.hotkeys[0], (HotkeyBinding{"Shift+!", "limit_buy", 3.0, std::nullopt}));
    EXPECT_EQ(config.hotkeys[1], (HotkeyBinding{"Alt+1", "limit_sell", 1.5, -0.05}));
}

TEST(ConfigReader, OtherAcceptedForms) {
    // Dotted keys, inline tables, array forms and the table forms of the backend type.
    EXPECT_EQ(read_ok("broker.base_url = \"x\"\n").broker.base_url, "x");
    // As a table, `broker_type` must hold exactly one key naming the variant, with an empty table
    // as its value.
    EXPECT_EQ(read_ok("broker = { base_url = \"x\", broker_type = { ibkr = {} } }\n").broker.broker_type, BrokerType::ibkr);
    EXPECT_EQ(read_ok("[broker]\nbase_url = \"x\"\nbroker_type = { ibkr = [] }\n").broker.broker_type, BrokerType::ibkr);
    // A header below `broker_type` defines the same empty table as the inline form above.
    EXPECT_EQ(read_ok("[broker]\nbase_url = \"x\"\n[broker.broker_type.ibkr]\n").broker.broker_type, BrokerType::ibkr);
    // Positional arrays fill fields in order, so the sixth element is the password; the seventh
    // element is read past and dropped.
    EXPECT_EQ(read_ok("broker = [\"ibkr\", \"x\", \"gw\", 5, \"u\", \"p\", \"ignored\"]\n").broker,
              (BrokerConfig{BrokerType::ibkr, "x", "gw", 5, "u", "p"}));
    // An empty array leaves `account` at its defaults, while `tui = [7]` sets `refresh_ms` as its
    // first positional field.
    EXPECT_EQ(read_ok("account = []\ntui = [7]\n[broker]\nbase_url = \"x\"\n").tui.refresh_ms, 7u);
    EXPECT_TRUE(read_ok("hotkeys = []\n[broker]\nbase_url = \"x\"\n").hotkeys.empty());
    // A three-element hotkey array is enough, with `price_offset` left empty; a one-element array
    // is rejected in `hotkey_array_too_short`.
    EXPECT_EQ(read_ok("hotkeys = [[\"k\", \"a\", 2]]\n[broker]\nbase_url = \"x\"\n").hotkeys,
              (std::vector<HotkeyBinding>{{"k", "a", 2.0, std::nullopt}}));
    // A date-time where a record is expected reads as a table without known keys.
    EXPECT_EQ(read_ok("tui = 1979-05-27\n[broker]\nbase_url = \"x\"\n").tui, TuiConfig{});
    // Keys written after a header belong to that table; unknown ones are skipped.
    const Config late_theme = read_ok("[broker]\nbase_url = \"x\"\n[tui]\ntheme = \"t\"\n");
    // `theme` written after `[tui]` is an unknown key of the tui table and is skipped, so the root
    // theme stays unset.
    EXPECT_FALSE(late_theme.theme);
    // `allow_live` under `[broker]` does not reach `account`, which keeps its false default.
    EXPECT_FALSE(read_ok("[broker]\nbase_url = \"x\"\nallow_live = true\n").account.allow_live);
}

// `name` becomes the test name through the instantiation lambda, and `error` is the whole expected
// rendering.
struct ErrorCase {
    const char* name;
    std::string text;
    std::string error;
};

// An empty fixture; it exists so the two `INSTANTIATE` blocks below can share
// `RendersTheFirstError`.
class ConfigReaderError : public testing::TestWithParam<ErrorCase> {};

// `ASSERT` stops a row whose document parses, so `error()` is only read on a failure.
TEST_P(ConfigReaderError, RendersTheFirstError) {
    auto config = parse_config_document(GetParam().text);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(), GetParam().error);
}

// The same block layout as in the credentials test: the gutter is one space wider than the line
// number. For the `gutter_of_line_twelve` row that gives three spaces, and `column` spaces after
// the bar put the first caret under that character.
std::string at(int line, int column, const std::string& source_line, int carets, const std::string& message) {
    const std::string gutter(std::to_string(line).size() + 1, ' ');
    return "TOML parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + "\n" + gutter +
           "|\n" + std::to_string(line) + " | " + source_line + "\n" + gutter + "|" + std::string(column, ' ') +
           std::string(carets, '^') + "\n" + message + "\n";
}

// A broker header with `base_url`; appended after a table in a case, it fills in the required
// record without moving the line of the error.
const std::string B = "[broker]\nbase_url = \"x\"\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigReaderError,
    testing::Values(
        ErrorCase{"empty_document", "", "missing field `broker`\n"},
        ErrorCase{"missing_base_url", "[broker]\nbroker_type = \"ibkr\"\n",
                  at(1, 1, "[broker]", 8, "missing field `base_url`")},
        ErrorCase{"base_url_wrong_case", "[broker]\nBase_url = \"x\"\n", at(1, 1, "[broker]", 8, "missing field `base_url`")},
        ErrorCase{"bool_as_string", "[account]\nallow_live = \"yes\"\n" + B,
                  at(2, 14, "allow_live = \"yes\"", 5, "invalid type: string \"yes\", expected a boolean")},
        ErrorCase{"unknown_variant", "[broker]\nbase_url = \"x\"\nbroker_type = \"IBKR\"\n",
                  at(3, 15, "broker_type = \"IBKR\"", 6, "unknown variant `IBKR`, expected `dxtrade` or `ibkr`")},
        ErrorCase{"variant_integer", "[broker]\nbase_url = \"x\"\nbroker_type = 1\n",
                  at(3, 15, "broker_type = 1", 1, "wanted string or table")},
        ErrorCase{"variant_empty_table", "[broker]\nbase_url = \"x\"\nbroker_type = {}\n",
                  at(3, 15, "broker_type = {}", 2, "wanted exactly 1 element, found 0 elements")},
        ErrorCase{"variant_two_keys", "[broker]\nbase_url = \"x\"\nbroker_type = { ibkr = {}, dxtrade = {} }\n",
                  at(3, 15, "broker_type = { ibkr = {}, dxtrade = {} }", 27,
                     "wanted exactly 1 element, more than 1 element")},
        ErrorCase{"variant_nonempty_value", "[broker]\nbase_url = \"x\"\nbroker_type = { ibkr = { a = 1 } }\n",
                  at(3, 24, "broker_type = { ibkr = { a = 1 } }", 9, "expected empty table")},
        ErrorCase{"variant_nonempty_array", "[broker]\nbase_url = \"x\"\nbroker_type = { ibkr = [1] }\n",
                  at(3, 24, "broker_type = { ibkr = [1] }", 3, "expected empty table")},
        ErrorCase{"variant_scalar_value", "[broker]\nbase_url = \"x\"\nbroker_type = { ibkr = 1 }\n",
                  at(3, 24, "broker_type = { ibkr = 1 }", 1, "expected table, found integer")},
        ErrorCase{"client_id_too_large", "[broker]\nbase_url = \"x\"\nclient_id = 2147483648\n",
                  at(3, 13, "client_id = 2147483648", 10, "invalid value: integer `2147483648`, expected i32")},
        ErrorCase{"refresh_negative", B + "[tui]\nrefresh_ms = -1\n",
                  at(4, 14, "refresh_ms = -1", 2, "invalid value: integer `-1`, expected u64")},
        ErrorCase{"refresh_float", B + "[tui]\nrefresh_ms = 1.5\n",
                  at(4, 14, "refresh_ms = 1.5", 3, "invalid type: floating point `1.5`, expected u64")},
        ErrorCase{"quantity_string", B + "[[hotkeys]]\nkey = \"k\"\naction = \"a\"\nquantity = \"1\"\n",
                  at(6, 12, "quantity = \"1\"", 3, "invalid type: string \"1\", expected f64")},
        ErrorCase{"hotkeys_single_table", B + "[hotkeys]\nkey = \"k\"\naction = \"a\"\n",
                  at(3, 1, "[hotkeys]", 9, "invalid type: map, expected a sequence")},
        ErrorCase{"hotkey_without_action", B + "[[hotkeys]]\nkey = \"k\"\n",
                  at(3, 1, "[[hotkeys]]", 11, "missing field `action`")},
        ErrorCase{"hotkey_without_key_and_action", B + "[[hotkeys]]\nquantity = 1\n",
                  at(3, 1, "[[hotkeys]]", 11, "missing field `key`")},
        ErrorCase{"hotkey_array_too_short", "hotkeys = [[\"k\"]]\n" + B,
                  at(1, 12, "hotkeys = [[\"k\"]]", 5, "invalid length 1, expected struct HotkeyBinding with 4 elements")},
        ErrorCase{"broker_empty_array", "broker = []\n",
                  at(1, 10, "broker = []", 2, "invalid length 1, expected struct BrokerConfig with 6 elements")},
        ErrorCase{"broker_array_address_only", "broker = [\"https://x\"]\n",
                  at(1, 11, "broker = [\"https://x\"]", 11,
                     "unknown variant `https://x`, expected `dxtrade` or `ibkr`")},
        ErrorCase{"broker_string", "broker = \"x\"\n",
                  at(1, 10, "broker = \"x\"", 3, "invalid type: string \"x\", expected struct BrokerConfig")},
        ErrorCase{"tui_bool", "tui = true\n" + B, at(1, 7, "tui = true", 4, "invalid type: boolean `true`, expected struct TuiConfig")},
        ErrorCase{"theme_integer", "theme = 5\n" + B, at(1, 9, "theme = 5", 1, "invalid type: integer `5`, expected a string")},
        // The first error in file order wins, whatever the key order.
        ErrorCase{"first_in_file_order", "[tui]\nrefresh_ms = \"a\"\n[account]\nallow_live = 1\n",
                  at(2, 14, "refresh_ms = \"a\"", 3, "invalid type: string \"a\", expected u64")},
        // Columns count characters; carets count bytes of the stretch. Of the statement where the
        // parser stopped, only its key shows, and nothing of what the message quotes from there.
        ErrorCase{"column_in_characters", "[account]\nid = \"\xC3\xA9\xC3\xA9\"; allow_live = \"no\"\n",
                  at(2, 10, "id = " + std::string(23, '*'), 1,
                     "Error while parsing key-value pair: expected a comment or whitespace, saw '*'")},
        ErrorCase{"gutter_of_line_twelve", std::string(11, '\n') + "x = = 1\n",
                  at(12, 5, "x = ***", 1, "Error while parsing value: could not determine value type")},
        ErrorCase{"escaped_description", "[account]\nallow_live = \"a\\u0001\\\"b\\n\"\n" + B,
                  at(2, 14, "allow_live = \"a\\u0001\\\"b\\n\"", 14,
                     "invalid type: string \"a\\u{1}\\\"b\\n\", expected a boolean")}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// A key defined twice is refused while parsing, pointing at the second definition.
INSTANTIATE_TEST_SUITE_P(
    DuplicateKeys, ConfigReaderError,
    testing::Values(
        ErrorCase{"top_level", "theme = \"a\"\ntheme = \"b\"\n" + B,
                  at(2, 1, "theme = \"b\"", 5, "duplicate key `theme` in document root")},
        ErrorCase{"in_table", "[broker]\nbase_url = \"a\"\nbase_url = \"b\"\n",
                  at(3, 1, "base_url = \"b\"", 8, "duplicate key `base_url` in table `broker`")},
        ErrorCase{"header_twice", B + "[broker]\n", at(3, 2, "[broker]", 6, "duplicate key `broker` in document root")},
        ErrorCase{"nested_header_twice", B + "[a.b]\n[ a . b ]\n",
                  at(4, 7, "[ a . b ]", 1, "duplicate key `b` in table `a`")},
        ErrorCase{"value_then_header", "tui = 1\n[tui]\n", at(2, 2, "[tui]", 3, "duplicate key `tui` in document root")},
        ErrorCase{"value_then_header_below", "a = 1\n[a.b]\n",
                  at(2, 2, "[a.b]", 1, "duplicate key `a` in document root")},
        ErrorCase{"dotted_keys", "a.b = 1\na.c = 2\na.c = 3\n",
                  at(3, 3, "a.c = 3", 1, "duplicate key `c` in table `a`")},
        ErrorCase{"value_then_dotted", "a = 1\na.b = 2\n", at(2, 1, "a.b = 2", 1, "duplicate key `a` in document root")},
        ErrorCase{"dotted_then_header", "a.b = 1\n[a]\n", at(2, 2, "[a]", 1, "duplicate key `a` in document root")},
        ErrorCase{"inline_table", "x = { a = 1, a = 2 }\n",
                  at(1, 14, "x = { a = 1, a = 2 }", 1, "duplicate key `a` in table `x`")},
        ErrorCase{"inline_table_in_array", "x = [{ a = [1, 2] }, { a = 1, a = 2 }]\n",
                  at(1, 31, "x = [{ a = [1, 2] }, { a = 1, a = 2 }]", 1, "duplicate key `a` in table `x`")},
        ErrorCase{"closed_inline_table", "x = { a = 1 }\nx.b = 2\n",
                  at(2, 1, "x.b = 2", 1, "duplicate key `x` in document root")},
        ErrorCase{"array_of_tables_entry", B + "[[hotkeys]]\nkey = \"a\"\nkey = \"b\"\n",
                  at(5, 1, "key = \"b\"", 3, "duplicate key `key` in table `hotkeys`")},
        ErrorCase{"below_second_array_entry", "[[h]]\nk = 1\n[h.s]\n[[h]]\nk = 2\n[h.s]\n[h.s]\n",
                  at(7, 4, "[h.s]", 1, "duplicate key `s` in table `h`")},
        ErrorCase{"implicit_table_defined_later", "[a.b]\n[a]\nx = 1\nx = 2\n",
                  at(4, 1, "x = 2", 1, "duplicate key `x` in table `a`")},
        ErrorCase{"quoted_and_bare", "[broker]\nbase_url = \"a\"\n\"base_\\u0075rl\" = \"b\"\n",
                  at(3, 1, "\"base_\\u0075rl\" = \"b\"", 15, "duplicate key `base_url` in table `broker`")},
        // Control characters in a key never reach the terminal raw.
        ErrorCase{"key_needing_quotes", "[\"my table\"]\n\"a\\u001bb\" = 1\n\"a\\u001Bb\" = 2\n",
                  at(3, 1, "\"a\\u001Bb\" = 2", 10, "duplicate key `\"a\\u001Bb\"` in table `\"my table\"`")},
        // Text inside strings and comments defines no key.
        ErrorCase{"after_strings",
                  "theme = \"\"\"\n[broker]\ntheme = 1 \\\"\"\"\" # [broker]\nx = ['''\n[broker]''', \"]\"]\ntheme = 'x'\n",
                  at(6, 1, "theme = 'x'", 5, "duplicate key `theme` in document root")},
        // Columns count characters; line breaks may be CRLF.
        ErrorCase{"crlf_and_wide_characters", "[tui]\r\nd = \"\xC3\xA9\"\r\n\"\xC3\xA9\" = 1\r\n  \"\xC3\xA9\" = 2\r\n",
                  at(4, 3, "  \"\xC3\xA9\" = 2", 4, "duplicate key `\"\xC3\xA9\"` in table `tui`")}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Deeply nested brackets must give a parse error rather than exhaust the stack. Only the fixed
// start of the block is checked, since the column where parsing stops is not pinned down.
TEST(ConfigReader, DeepNestingIsAParseError) {
    std::string deep = "theme = " + std::string(100000, '[') + "\n";
    auto nested = parse_config_document(deep);
    ASSERT_FALSE(nested.has_value());
    // On failure only the first 200 characters of the error are printed, because the echoed source
    // line holds 100000 brackets.
    EXPECT_TRUE(nested.error().starts_with("TOML parse error at line 1, column ")) << nested.error().substr(0, 200);
}

}  // namespace
