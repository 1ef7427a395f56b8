#pragma once
// Collects the diagnostic lines of core for the life of one test.

#include "diagnostics.hpp"

#include <mutex>
#include <string>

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

private:
    mutable std::mutex mutex_;
    std::string text_;
    DiagnosticSink previous_;
};

}  // namespace tolvane::testing
