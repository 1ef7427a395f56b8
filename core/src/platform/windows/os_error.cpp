#include "platform/os_error.hpp"

#include "platform/windows/wide_text.hpp"

#include <windows.h>

namespace tolvane::platform {

std::string io_error_text(int code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message;
    if (length != 0 && buffer != nullptr) message.assign(buffer, length);
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
        message.pop_back();
    const std::string number = std::to_string(code);
    const std::string text = message.empty() ? "Unknown error " + number : windows::to_utf8(message);
    return text + " (os error " + number + ")";
}

}  // namespace tolvane::platform
