/*
 * Converts text between UTF-8 and the UTF-16 the Windows API takes, and builds on that to turn
 * paths into extended-length form and to read environment variables. to_wide first passes its
 * input through utf8_lossy, so its decoder can take each sequence's length from the lead byte.
 * system_path and without_long_prefix add and strip the same prefixes.
 */
#include "platform/windows/wide_text.hpp"

#include "text/utf8.hpp"

#include <windows.h>

#include <algorithm>

namespace tolvane::platform::windows {
namespace {

// A code point from 0x10000 up becomes a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving
// 0xD83D then 0xDE00.
void append_wide(std::wstring& out, char32_t code) {
    if (code < 0x10000) {
        out += static_cast<wchar_t>(code);
        return;
    }
    code -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (code >> 10));
    out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
}

}  // namespace

std::string to_utf8(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char32_t unit = static_cast<char16_t>(wide[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
            const char32_t next = static_cast<char16_t>(wide[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // Reverses append_wide: 0xD83D then 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        // A lone surrogate gets its three-byte form, which marks the text invalid.
        append_utf8(out, unit);
    }
    return out;
}

// A high surrogate needs a low one right after it; a lone low surrogate, or a high one at the end,
// fails, and empty text passes.
bool is_valid_utf16(std::wstring_view wide) {
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char16_t unit = static_cast<char16_t>(wide[i]);
        if (unit < 0xD800 || unit > 0xDFFF) continue;
        if (unit > 0xDBFF || i + 1 == wide.size()) return false;
        const char16_t next = static_cast<char16_t>(wide[++i]);
        if (next < 0xDC00 || next > 0xDFFF) return false;
    }
    return true;
}

std::wstring to_wide(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    std::wstring out;
    out.reserve(valid.size());
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(valid[i]); };
    for (std::size_t i = 0; i < valid.size();) {
        const unsigned char lead = byte(i);
        char32_t code;
        std::size_t length;
        if (lead < 0x80) {
            code = lead;
            length = 1;
        } else if (lead < 0xE0) {
            code = lead & 0x1F;
            length = 2;
        } else if (lead < 0xF0) {
            code = lead & 0x0F;
            length = 3;
        } else {
            code = lead & 0x07;
            length = 4;
        }
        // For E2 82 AC: the lead gives 2, then (2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C =
        // 0x20AC.
        for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (byte(i + k) & 0x3F);
        append_wide(out, code);
        i += length;
    }
    return out;
}

std::wstring system_path(std::string_view path) {
    const std::wstring wide = to_wide(path);
    // Empty paths and those already in device or extended form are passed on as given.
    if (wide.empty() || wide.starts_with(LR"(\\?\)") || wide.starts_with(LR"(\\.\)") || wide.starts_with(LR"(\??\)"))
        return wide;
    std::wstring full(std::max<std::size_t>(wide.size() + 1, MAX_PATH), L'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        // Left for the file call itself to refuse, with its own error.
        if (length == 0) return wide;
        // On success the returned length leaves out the terminator; when the buffer is too short
        // it is the size needed with the terminator, so the loop grows and retries.
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    // The \\?\ form is taken as it stands, hence the normalised path under it.
    if (full.starts_with(LR"(\\?\)") || full.starts_with(LR"(\\.\)")) return full;
    // \\server\share\x becomes \\?\UNC\server\share\x; a drive path C:\x becomes \\?\C:\x.
    if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return LR"(\\?\)" + full;
    return full;
}

// Undoes system_path's prefixes: \\?\UNC\server\share gives \\server\share, \\?\C:\x gives C:\x.
std::wstring without_long_prefix(std::wstring_view path) {
    if (path.starts_with(LR"(\\?\UNC\)")) return LR"(\\)" + std::wstring(path.substr(8));
    if (path.starts_with(LR"(\\?\)")) return std::wstring(path.substr(4));
    return std::wstring(path);
}

std::optional<std::string> environment_variable(const char* name) {
    const std::wstring wide_name = to_wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (needed == 0) {
            // Zero is also the length of a value that is set but empty.
            if (::GetLastError() == ERROR_SUCCESS) return std::string();
            return std::nullopt;
        }
        // As with GetFullPathNameW, a result no smaller than the buffer is the size needed,
        // terminator included, so the value grows and is read again.
        if (needed < value.size()) {
            value.resize(needed);
            return to_utf8(value);
        }
        value.resize(needed);
    }
}

}  // namespace tolvane::platform::windows
