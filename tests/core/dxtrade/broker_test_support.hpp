#pragma once
// A DxTradeBroker over a scripted agent, and a way to run a scenario in a
// fresh process with TOLVANE_DEBUG set or unset (the switch is read once per
// process) and compare what it printed on standard error.

#include "dxtrade/broker.hpp"

#include "core/platform/http_fake_agent.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvane::testing {

inline std::unique_ptr<dxtrade::DxTradeBroker> make_test_broker(std::shared_ptr<FakeHttpAgent> agent,
                                                                 std::optional<std::string> account = "ACC1") {
    dxtrade::DxTradeBrokerFields fields;
    fields.base_url = "https://dx.test";
    fields.csrf_token = "csrf-1";
    fields.tracking_id = "trk-1";
    fields.agent = std::move(agent);
    fields.cookies = {{"sid", "s1"}};
    fields.account_id = std::move(account);
    return std::make_unique<dxtrade::DxTradeBroker>(std::move(fields));
}

// Child side: runs the scenario with standard error captured; exits 0 when it
// printed exactly `expected`, else shows both texts and exits 1.
[[noreturn]] inline void run_with_debug(bool debug, const std::function<void()>& scenario,
                                        const std::string& expected) {
    if (debug)
        ::setenv("TOLVANE_DEBUG", "", 1);
    else
        ::unsetenv("TOLVANE_DEBUG");
    ::testing::internal::CaptureStderr();
    scenario();
    const std::string got = ::testing::internal::GetCapturedStderr();
    if (got == expected) std::_Exit(0);
    std::fprintf(stderr, "stderr differs\n--- expected:\n%s--- got:\n%s", expected.c_str(), got.c_str());
    std::_Exit(1);
}

}  // namespace tolvane::testing

// Runs the scenario in a child process and expects exactly `expected` on its
// standard error.
#define EXPECT_STDERR_WITH_DEBUG(debug, scenario, expected)                                          \
    do {                                                                                             \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                              \
        EXPECT_EXIT(::tolvane::testing::run_with_debug((debug), (scenario), (expected)),             \
                    ::testing::ExitedWithCode(0), "");                                               \
    } while (0)
