#pragma once
// setenv/unsetenv (and gmtime_r) for the shared tests, over the wide environment the Windows
// program reads; bytes that are not UTF-8 become lone surrogates, the Windows
// form of a value that is not valid Unicode. Forced into every test file.

#include "domain/debug.hpp"
#include "platform/windows/wide_text.hpp"
#include "text/utf8.hpp"

#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tolvane_test_env {

inline std::wstring wide_value(const char* value) {
    if (tolvane::is_valid_utf8(value)) return tolvane::platform::windows::to_wide(value);
    std::wstring out;
    for (const char* c = value; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        out += static_cast<wchar_t>(byte < 0x80 ? byte : 0xDC00 | byte);
    }
    return out;
}

// The program's entry point reads TOLVANE_DEBUG through the wide reader; so do the tests.
inline const bool reader_installed = [] {
    tolvane::set_debug_environment_reader(&tolvane::platform::windows::environment_variable);
    return true;
}();

}  // namespace tolvane_test_env

inline int setenv(const char* name, const char* value, int) {
    // The C runtime's copy serves getenv and tzset; it cannot hold an empty value.
    ::_putenv_s(name, value);
    return ::SetEnvironmentVariableW(tolvane::platform::windows::to_wide(name).c_str(),
                                     tolvane_test_env::wide_value(value).c_str())
               ? 0
               : -1;
}

inline int unsetenv(const char* name) {
    ::_putenv_s(name, "");
    return ::SetEnvironmentVariableW(tolvane::platform::windows::to_wide(name).c_str(), nullptr) ? 0 : -1;
}

inline std::tm* gmtime_r(const std::time_t* when, std::tm* out) { return ::gmtime_s(out, when) == 0 ? out : nullptr; }
