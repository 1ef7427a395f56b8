/*
 * Sends each diagnostic line to the installed sink, or with fwrite to stderr when none is set,
 * under one mutex; swapping the sink takes the same mutex.
 */
#include "domain/diagnostics.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace tolvane {
namespace {

std::mutex sink_mutex;
DiagnosticSink installed;

}  // namespace

void diagnostic_line(std::string_view text) {
    // The line is built outside the lock.
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::lock_guard lock(sink_mutex);
    if (installed) installed(line);
    else std::fwrite(line.data(), 1, line.size(), stderr);
}

DiagnosticSink set_diagnostic_sink(DiagnosticSink sink) {
    std::lock_guard lock(sink_mutex);
    DiagnosticSink previous = std::move(installed);
    installed = std::move(sink);
    return previous;
}

}  // namespace tolvane
