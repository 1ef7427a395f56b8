/*
 * Sends each diagnostic line, with a newline added, to the installed sink or else to standard
 * error, under one mutex so that concurrent lines never interleave.
 */
#include "diagnostics.hpp"

#include "platform/fd_write.hpp"

#include <mutex>
#include <string>
#include <unistd.h>

namespace tolvane {
namespace {

std::mutex sink_mutex;
DiagnosticSink installed;

}  // namespace

void diagnostic_line(std::string_view text) {
    // The line is built before the lock is taken, so the lock covers only the write.
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::lock_guard lock(sink_mutex);
    if (installed) installed(line);
    else platform::write_all(STDERR_FILENO, line);
}

DiagnosticSink set_diagnostic_sink(DiagnosticSink sink) {
    std::lock_guard lock(sink_mutex);
    DiagnosticSink previous = std::move(installed);
    installed = std::move(sink);
    return previous;
}

}  // namespace tolvane
