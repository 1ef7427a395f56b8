#pragma once
// The whole run of the program, from the arguments to the exit status.

namespace tolvane::cli {

// The whole run: parse, load the configuration, connect, report. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace tolvane::cli
