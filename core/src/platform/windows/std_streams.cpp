#include "platform/std_streams.hpp"

#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <algorithm>

namespace tolvane::platform {
namespace {

HANDLE handle_of(StdStream stream) {
    return ::GetStdHandle(stream == StdStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

constexpr DWORD max_chunk = 1u << 20;

int write_console(HANDLE handle, std::string_view text) {
    const std::wstring wide = windows::to_wide(text);
    std::wstring_view rest(wide);
    while (!rest.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), max_chunk));
        if (!::WriteConsoleW(handle, rest.data(), chunk, &written, nullptr)) return static_cast<int>(::GetLastError());
        rest.remove_prefix(written);
    }
    return 0;
}

int write_bytes(HANDLE handle, std::string_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), max_chunk));
        if (!::WriteFile(handle, text.data(), chunk, &written, nullptr)) return static_cast<int>(::GetLastError());
        text.remove_prefix(written);
    }
    return 0;
}

}  // namespace

// Windows hands no standard handle's slot to files opened later, so there is
// nothing to hold.
void reserve_std_streams() {}

// A write to a closed pipe already fails with ERROR_NO_DATA.
void ignore_broken_pipe() {}

bool is_terminal(StdStream stream) { return is_console(handle_of(stream)); }

// A console gets UTF-16 text; a file or pipe gets the UTF-8 bytes unchanged.
int write_all(StdStream stream, std::string_view text) {
    const HANDLE handle = handle_of(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    if (text.empty()) return 0;
    return is_console(handle) ? write_console(handle, text) : write_bytes(handle, text);
}

}  // namespace tolvane::platform
