#include "platform/app_data.hpp"

#include "platform/windows/wide_text.hpp"
#include "text/utf8.hpp"

#include <optional>

namespace tolvane::platform {
namespace {

// Windows path joining as the default path wants it: never normalised.
std::string joined(std::string folder, std::string_view rest) {
    if (!folder.empty() && !folder.ends_with('\\') && !folder.ends_with('/')) folder += '\\';
    return folder + std::string(rest);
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
    const std::optional<std::string> appdata = windows::environment_variable("APPDATA");
    return default_config_path(
        [&](const char*) -> const char* { return appdata ? appdata->c_str() : nullptr; });
}

}  // namespace tolvane::platform
