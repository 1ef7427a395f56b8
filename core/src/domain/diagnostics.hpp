#pragma once
// The one path for every line that core writes on standard error. Lines from
// several threads never interleave: each goes out whole, under one lock.

#include <functional>
#include <string_view>

namespace tolvane {

// Receives one whole line, its newline included. Called under the module's lock.
using DiagnosticSink = std::function<void(std::string_view line)>;

// Sends `text` and a newline as one line to the installed sink.
void diagnostic_line(std::string_view text);

// Installs `sink` and gives back the one it replaces. An empty sink restores
// the default, which writes to standard error and ignores a failed write (the
// command line installs its checked writer at start).
DiagnosticSink set_diagnostic_sink(DiagnosticSink sink);

}  // namespace tolvane
