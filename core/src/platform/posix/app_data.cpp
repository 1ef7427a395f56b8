#include "platform/app_data.hpp"

#include "text/utf8.hpp"

#include <cstdlib>
#include <optional>

namespace tolvane::platform {
namespace {

std::string joined(std::string folder, std::string_view rest) {
    if (!folder.empty() && !folder.ends_with('/')) folder += '/';
    return folder + std::string(rest);
}

}  // namespace

// `APPDATA` when set (an empty value adds nothing), else the per-user
// configuration folder (`XDG_CONFIG_HOME`, else `$HOME/.config`), then
// "tolvane/config.toml". The deciding value must be valid UTF-8.
std::expected<std::string, std::string> default_config_path(const EnvLookup& getenv) {
    const auto failure = [] { return std::unexpected(std::string(no_config_folder_text)); };
    std::optional<std::string> folder;
    if (const char* appdata = getenv("APPDATA")) {
        folder = appdata;
    } else if (const char* xdg = getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        // The XDG rule: an empty or relative value counts as unset.
        folder = xdg;
    } else if (const char* home = getenv("HOME"); home != nullptr && home[0] != '\0') {
        folder = joined(home, ".config");
    }
    if (!folder || !is_valid_utf8(*folder)) return failure();
    return joined(*folder, "tolvane/config.toml");
}

std::expected<std::string, std::string> default_config_path() {
    return default_config_path([](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace tolvane::platform
