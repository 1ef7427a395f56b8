/*
 * Checks that config_to_toml writes a fixed TOML layout and that what it writes parses back to an
 * equal Config. The first two tests compare whole documents. That pins the key order, the blank
 * lines between tables and which optional fields are left out. The third test writes awkward
 * strings and doubles, reads them with parse_config_document and compares the result with the
 * input. Writer and reader are tested as a pair, so a format change must keep both the golden
 * texts and the round trip passing.
 */
#include "config/defaults.hpp"
#include "config/toml_reader.hpp"
#include "config/toml_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace tolvane;

namespace {

TEST(ConfigWriter, GoldenDocumentWithDefaults) {
    Config config;
    config.broker.base_url = "https://trade.example.com";
    // Username and password are set, but the expected text has no line for either, so credentials
    // never reach the file.
    config.broker.username = "never written";
    config.broker.password = "never written";
    // Each default hotkey becomes its own [[hotkeys]] table. In the expected text, price_offset
    // appears only on the sell entries and the last two entries have no quantity.
    config.hotkeys = default_hotkeys();
    EXPECT_EQ(config_to_toml(config),
              "[broker]\n"
              "broker_type = \"dxtrade\"\n"
              "base_url = \"https://trade.example.com\"\n"
              "\n"
              "[account]\n"
              "allow_live = false\n"
              "\n"
              "[tui]\n"
              "refresh_ms = 100\n"
              "\n"
              "[[hotkeys]]\n"
              "key = \"Shift+!\"\n"
              "action = \"limit_buy\"\n"
              "quantity = 1.0\n"
              "\n"
              "[[hotkeys]]\n"
              "key = \"Shift+@\"\n"
              "action = \"limit_buy\"\n"
              "quantity = 2.0\n"
              "\n"
              "[[hotkeys]]\n"
              "key = \"Alt+1\"\n"
              "action = \"limit_sell\"\n"
              "quantity = 1.0\n"
              "price_offset = 0.05\n"
              "\n"
              "[[hotkeys]]\n"
              "key = \"Alt+2\"\n"
              "action = \"limit_sell\"\n"
              "quantity = 2.0\n"
              "price_offset = 0.05\n"
              "\n"
              "[[hotkeys]]\n"
              "key = \"Shift+C\"\n"
              "action = \"close_half\"\n"
              "\n"
              "[[hotkeys]]\n"
              "key = \"Shift+X\"\n"
              "action = \"close_position\"\n");
}

TEST(ConfigWriter, TopKeysAndEveryOptionalField) {
    Config config;
    config.theme = "solar";
    config.broker = {BrokerType::ibkr, "http://x", "127.0.0.1:7497", -3, std::nullopt, std::nullopt};
    config.account = {"ACC", true};
    config.tui = {0, "log.txt"};
    // With no hotkeys the writer emits an empty inline array. Top-level keys come before the first
    // table header, because TOML would otherwise put them inside that table.
    EXPECT_EQ(config_to_toml(config),
              "hotkeys = []\n"
              "theme = \"solar\"\n"
              "\n"
              "[broker]\n"
              "broker_type = \"ibkr\"\n"
              "base_url = \"http://x\"\n"
              "gateway_address = \"127.0.0.1:7497\"\n"
              "client_id = -3\n"
              "\n"
              "[account]\n"
              "id = \"ACC\"\n"
              "allow_live = true\n"
              "\n"
              "[tui]\n"
              "refresh_ms = 0\n"
              "debug_log = \"log.txt\"\n");
}

TEST(ConfigWriter, TextsAndNumbersReadBackUnchanged) {
    Config config;
    // Quote, backslash, control characters, DEL, tab, newline, the other short escapes, non-ASCII
    // bytes, an embedded NUL and three apostrophes in a row must all survive quoting and come back
    // byte for byte.
    config.broker.base_url = std::string("q\"b\\s\x01\x1F\x7F\t\n\r\b\f ") + "\xC3\xA9\xF0\x9F\x98\x80" + std::string(1, '\0') + "'''";
    config.theme = "";
    // The largest unsigned 64-bit value shifted right by one is 9223372036854775807, the largest
    // integer TOML allows. It must round-trip exactly.
    config.tui.refresh_ms = 18446744073709551615ull >> 1;
    // 0.1 + 0.2 has no short exact decimal, so full equality after reading back needs digits that
    // give the same double. The last two values are the smallest subnormal and the largest finite
    // double.
    const double numbers[] = {0.05, 0.1 + 0.2, 1e-7, 1e20, -0.0, 123456789.125, 5e-324, 1.7976931348623157e308};
    // Each number becomes a quantity and its negation a price_offset, so both signs are written.
    // For -0.0 the offset is +0.0.
    for (double n : numbers) config.hotkeys.push_back({"k", "a", n, -n});
    config.hotkeys.push_back({"k", "a", INFINITY, std::nullopt});

    const std::string text = config_to_toml(config);
    auto back = parse_config_document(text);
    ASSERT_TRUE(back.has_value()) << back.error() << "\n" << text;
    EXPECT_EQ(*back, config);
    // Equality cannot tell -0.0 from 0.0, so the sign of entry 4's quantity is checked on its own.
    EXPECT_TRUE(std::signbit(*back->hotkeys[4].quantity));
    // 1e20 and 1e-7 are spelled out in plain decimals while 5e-324 keeps an exponent, so the form
    // written depends on the value.
    EXPECT_NE(text.find("quantity = 100000000000000000000.0\n"), std::string::npos);
    EXPECT_NE(text.find("quantity = 0.0000001\n"), std::string::npos);
    EXPECT_NE(text.find("quantity = 5.0e-324\n"), std::string::npos);
}

}  // namespace
