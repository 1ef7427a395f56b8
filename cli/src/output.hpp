#pragma once
// Checked writes to standard output and standard error. A failed write ends
// the run with status 101 ("failed printing to stdout: {}").
//
// A stream that is a terminal at start gets every text with its control
// characters escaped (terminal_text.hpp): much of what is printed comes from
// the server or the configuration file. Files and pipes get the bytes as they
// are.

#include <string_view>

namespace tolvane::cli {

// Reserves closed standard streams, makes a closed pipe show up as a write
// error, and makes an escaped exception end the run with status 101 and a
// message.
void init_output();

// Standard output is line-buffered: complete lines are written at once, a
// trailing partial line waits for its end or for finish().
void print_stdout(std::string_view text);
// Standard error is unbuffered.
void print_stderr(std::string_view text);

// A text from the server, to be set inside a line for that stream: on a
// terminal its line feeds and tabs are escaped too, so that it cannot draw
// lines or columns of its own; a file or pipe gets it as it is.
std::string stdout_field(std::string_view text);
std::string stderr_field(std::string_view text);

// Flushes both streams and ends the process without running destructors
// (detached stream threads may still be running).
[[noreturn]] void finish(int status);

}  // namespace tolvane::cli
