/*
 * Checks that the user-settings writers produce compact JSON with sorted keys, both as a
 * SAVE_USER_SETTINGS stream message and as a REST body.
 */
#include "dxtrade/stream/settings.hpp"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::dxtrade;

TEST(UserSettingsWriter, MessageAndRestBodyAreCompactWithSortedKeys) {
    const SettingsMap one{{"DEFAULT_ORDER_ROUTE_ACC 1 STOCK", "SMART"}};
    EXPECT_EQ(save_user_settings_message(one),
              R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_ACC 1 STOCK":"SMART"}},"type":"SAVE_USER_SETTINGS"})");
    EXPECT_EQ(user_settings_rest_body(one), R"({"settings":{"DEFAULT_ORDER_ROUTE_ACC 1 STOCK":"SMART"}})");

    // The keys are given as b then a but must come out sorted, with the quote and newline escaped.
    const SettingsMap escaped{{"b", "x\"y"}, {"a", "line\nbreak"}};
    EXPECT_EQ(user_settings_rest_body(escaped), R"({"settings":{"a":"line\nbreak","b":"x\"y"}})");
}
