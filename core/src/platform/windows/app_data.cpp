#include "platform/app_data.hpp"

#include "platform/windows/wide_text.hpp"
#include "text/utf8.hpp"

#include <windows.h>

#include <optional>

namespace tolvane::platform {
namespace {

// Windows path joining as the default path wants it: never normalised.
std::string joined(std::string folder, std::string_view rest) {
    if (!folder.empty() && !folder.ends_with('\\') && !folder.ends_with('/')) folder += '\\';
    return folder + std::string(rest);
}

// The variable as UTF-8; a lone surrogate in it leaves the text invalid.
std::optional<std::string> environment_variable(const wchar_t* name) {
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD needed = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (needed == 0) {
            // Zero is also the length of a value that is set but empty.
            if (::GetLastError() == ERROR_SUCCESS) return std::string();
            return std::nullopt;
        }
        if (needed < value.size()) {
            value.resize(needed);
            return windows::to_utf8(value);
        }
        value.resize(needed);
    }
}

}  // namespace

// `APPDATA` only (an empty value adds nothing), then "tolvane" and
// "config.toml". The value must be valid Unicode.
std::expected<std::string, std::string> default_config_path(const EnvLookup& getenv) {
    const char* appdata = getenv("APPDATA");
    if (appdata == nullptr || !is_valid_utf8(appdata)) return std::unexpected(std::string(no_config_folder_text));
    return joined(joined(appdata, "tolvane"), "config.toml");
}

std::expected<std::string, std::string> default_config_path() {
    const std::optional<std::string> appdata = environment_variable(L"APPDATA");
    return default_config_path(
        [&](const char*) -> const char* { return appdata ? appdata->c_str() : nullptr; });
}

}  // namespace tolvane::platform
