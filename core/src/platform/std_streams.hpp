#pragma once
// The process's standard streams as the system holds them: reserving them at
// start, telling a terminal from a file or pipe, and writing to them.

#include <string_view>

namespace tolvane::platform {

enum class StdStream { Output, Error };

// A closed standard stream hands its number to the next file any library
// opens, and the report would be written into that: holds each closed one
// (input, output, error) by the null device opened read-only, so that writing
// to it still fails. Call once at start, before any other thread runs.
void reserve_std_streams();

// Makes a write to a closed pipe fail with an error instead of ending the
// process. Call once at start, before any other thread runs.
void ignore_broken_pipe();

// Whether the stream is a terminal (console) rather than a file or pipe.
bool is_terminal(StdStream stream);

// Writes all of `text`, retrying interrupted and partial writes. Gives 0, or
// the OS error code of the write that failed. Any thread may call it; callers
// that need whole lines kept together serialise their writes.
int write_all(StdStream stream, std::string_view text);

}  // namespace tolvane::platform
