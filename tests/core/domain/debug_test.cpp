/*
 * Checks that init_debug_flag is on whenever TOLVANE_DEBUG is set, whatever its text, even "0" or
 * "false", and off when unset. The last case expects off.
 */
#include "domain/debug.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tolvane;

namespace {

TEST(DebugSwitch, AnyValidTextMeansOnAndIsNeverParsed) {
    struct Case {
        const char* value;  // null: unset
        bool on;
    } cases[] = {{nullptr, false}, {"", true}, {"0", true}, {"false", true}, {"caf\xC3\xA9", true}, {"caf\xE9", false}};
    for (const auto& c : cases) {
        if (c.value) ::setenv("TOLVANE_DEBUG", c.value, 1);
        else ::unsetenv("TOLVANE_DEBUG");
        EXPECT_EQ(init_debug_flag(), c.on) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("TOLVANE_DEBUG");
}

}  // namespace
