#pragma once
// Time in tests of the program's own waits: how late a loaded machine may
// finish a step that is due, and polling until something holds.

#include <chrono>
#include <functional>
#include <thread>

namespace tolvane::testing {

// Tests run many to a core (ctest -j 4×nproc): a thread whose wait is over may
// get the processor this much later. Upper bounds add it to the wait the program
// promises; they never replace a promise with how fast a machine happens to be.
inline constexpr std::chrono::milliseconds scheduling_slack{5000};

// Polls `condition` until it holds (true) or `timeout` passes (false).
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tolvane::testing
