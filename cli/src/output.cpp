#include "output.hpp"

#include "domain/diagnostics.hpp"
#include "platform/os_error.hpp"
#include "platform/std_streams.hpp"
#include "terminal_text.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

namespace tolvane::cli {
namespace {

using platform::StdStream;
using platform::write_all;

std::mutex output_mutex;
std::string stdout_pending;
// Decided once at start: a terminal gets control characters escaped, a file or
// pipe gets every byte as it is.
bool stdout_terminal = false;
bool stderr_terminal = false;

void write_stderr_unchecked(std::string_view text) {
    if (stderr_terminal) write_all(StdStream::Error, terminal_safe(text));
    else write_all(StdStream::Error, text);
}

[[noreturn]] void write_failed(const char* stream, int code) {
    const std::string message =
        std::string("failed printing to ") + stream + ": " + platform::io_error_text(code) + "\n";
    write_stderr_unchecked(message);
    std::_Exit(101);
}

void flush_stdout_locked(std::size_t count) {
    if (count == 0) return;
    const int code = write_all(StdStream::Output, std::string_view(stdout_pending).substr(0, count));
    stdout_pending.erase(0, count);
    if (code != 0) write_failed("stdout", code);
}

// An escaped exception is a broken invariant: report it and end with 101, not a signal.
[[noreturn]] void on_terminate() {
    std::string message = "internal failure";
    if (const auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message += std::string(": ") + e.what();
        } catch (...) {
        }
    }
    message += "\n";
    write_stderr_unchecked(message);
    std::_Exit(101);
}

}  // namespace

void init_output() {
    platform::reserve_std_streams();
    stdout_terminal = platform::is_terminal(StdStream::Output);
    stderr_terminal = platform::is_terminal(StdStream::Error);
    platform::ignore_broken_pipe();
    std::set_terminate(on_terminate);
    // Core's diagnostic lines share the checked standard-error write. Each is one
    // line: a line feed or tab before its end came with a text from the server.
    set_diagnostic_sink([](std::string_view line) {
        if (!stderr_terminal || line.empty()) return print_stderr(line);
        print_stderr(without_layout(line.substr(0, line.size() - 1)) + std::string(line.substr(line.size() - 1)));
    });
}

std::string stdout_field(std::string_view text) {
    return stdout_terminal ? without_layout(text) : std::string(text);
}

std::string stderr_field(std::string_view text) {
    return stderr_terminal ? without_layout(text) : std::string(text);
}

void print_stdout(std::string_view text) {
    std::lock_guard lock(output_mutex);
    if (stdout_terminal) append_terminal_safe(stdout_pending, text);
    else stdout_pending.append(text);
    const auto last_newline = stdout_pending.rfind('\n');
    if (last_newline != std::string::npos) flush_stdout_locked(last_newline + 1);
}

void print_stderr(std::string_view text) {
    std::lock_guard lock(output_mutex);
    const int code = stderr_terminal ? write_all(StdStream::Error, terminal_safe(text)) : write_all(StdStream::Error, text);
    if (code != 0) write_failed("stderr", code);
}

void finish(int status) {
    {
        std::lock_guard lock(output_mutex);
        flush_stdout_locked(stdout_pending.size());
    }
    // Whatever other code left in the C streams goes out too.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace tolvane::cli
