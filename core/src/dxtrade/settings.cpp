#include "dxtrade/settings.hpp"

#include "debug.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>

namespace tolvane::dxtrade {
namespace {

std::string settings_object(const SettingsMap& settings) {
    // nlohmann objects are std::map: members come out in ascending byte order.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : settings) object[key] = value;
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string save_user_settings_message(const SettingsMap& settings) {
    return "{\"body\":{\"settings\":" + settings_object(settings) + "},\"type\":\"SAVE_USER_SETTINGS\"}";
}

std::string user_settings_rest_body(const SettingsMap& settings) {
    return "{\"settings\":" + settings_object(settings) + "}";
}

Result<void> send_user_settings(platform::WebSocket& socket, const SettingsMap& settings) {
    const std::string payload = save_user_settings_message(settings);
    if (debug_enabled(DebugArea::SettingsWrite)) {
        const std::string line = "[ws] Writing user settings: " + payload + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    auto sent = socket.send_text(payload);
    if (!sent) return std::unexpected(platform::ws_error(sent.error()));
    return {};
}

}  // namespace tolvane::dxtrade
