#pragma once
// A DxTradeBroker over a scripted agent, and a way to run a scenario with
// TOLVANE_DEBUG set or unset and compare the diagnostic lines it printed.

#include "dxtrade/rest/rest_broker.hpp"

#include "core/diagnostics_capture.hpp"
#include "core/platform/http_fake_agent.hpp"

#include <gtest/gtest.h>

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

// Runs the scenario with TOLVANE_DEBUG set or unset and expects exactly
// `expected` among core's diagnostic lines.
inline void expect_diagnostics_with_debug(bool debug, const std::function<void()>& scenario,
                                          const std::string& expected) {
    DebugSwitch debug_switch(debug);
    CapturedDiagnostics captured;
    scenario();
    EXPECT_EQ(captured.text(), expected);
}

}  // namespace tolvane::testing
