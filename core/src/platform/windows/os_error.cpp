#include "platform/os_error.hpp"

#include "platform/windows/wide_text.hpp"

#include <winsock2.h>
#include <windows.h>

namespace tolvane::platform {
namespace {

// Texts for the Winsock codes a connection meets, for systems whose message
// table lacks them (wine's does); worded as the Linux build's strerror words
// the matching errno.
struct CodeText {
    int code;
    const char* text;
};

constexpr CodeText winsock_texts[]{
    {WSAENETDOWN, "Network is down"},
    {WSAENETUNREACH, "Network is unreachable"},
    {WSAECONNABORTED, "Software caused connection abort"},
    {WSAETIMEDOUT, "Connection timed out"},
    {WSAEHOSTDOWN, "Host is down"},
    {WSAEHOSTUNREACH, "No route to host"},
};

std::string fallback_text(int code) {
    for (const auto& [known, text] : winsock_texts)
        if (known == code) return text;
    return "Unknown error " + std::to_string(code);
}

}  // namespace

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
    const std::string text = message.empty() ? fallback_text(code) : windows::to_utf8(message);
    return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace tolvane::platform
