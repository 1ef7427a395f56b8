#pragma once
// Collects the diagnostic lines of core for the life of one test, and sets the
// debug switch for one test without a fresh process.

#include "domain/debug.hpp"
#include "domain/diagnostics.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace tolvane::testing {

class CapturedDiagnostics {
public:
    CapturedDiagnostics()
        : previous_(set_diagnostic_sink([this](std::string_view line) {
              std::lock_guard lock(mutex_);
              text_.append(line);
          })) {}
    ~CapturedDiagnostics() { set_diagnostic_sink(std::move(previous_)); }
    CapturedDiagnostics(const CapturedDiagnostics&) = delete;
    CapturedDiagnostics& operator=(const CapturedDiagnostics&) = delete;

    // Every line so far, each with its newline.
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

    // Every line so far; the next call starts empty.
    std::string take() {
        std::lock_guard lock(mutex_);
        return std::exchange(text_, {});
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
    DiagnosticSink previous_;
};

// Sets (on) or removes TOLVANE_DEBUG and makes every area read it again; on
// leaving, removes it and makes them read it again.
class DebugSwitch {
public:
    explicit DebugSwitch(bool on) {
        if (on) ::setenv("TOLVANE_DEBUG", "", 1);
        else ::unsetenv("TOLVANE_DEBUG");
        forget_debug_flags();
    }
    ~DebugSwitch() {
        ::unsetenv("TOLVANE_DEBUG");
        forget_debug_flags();
    }
    DebugSwitch(const DebugSwitch&) = delete;
    DebugSwitch& operator=(const DebugSwitch&) = delete;
};

}  // namespace tolvane::testing
