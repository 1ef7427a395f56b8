/*
 * Writes a settings map as compact JSON in two wrappers, a SAVE_USER_SETTINGS stream message and a
 * REST body. Both go through settings_object, so the key order and escaping are the same in each.
 */
#include "dxtrade/settings.hpp"

#include "json/writer.hpp"

#include <nlohmann/json.hpp>

#include <map>

namespace tolvane::dxtrade {
namespace {

std::string settings_object(const SettingsMap& settings) {
    // nlohmann objects are std::map: members come out in ascending byte order.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : settings) object[key] = value;
    return json::to_compact(object);
}

}  // namespace

std::string save_user_settings_message(const SettingsMap& settings) {
    // Outer keys are written by hand in the same ascending order, "body" before "type".
    return "{\"body\":{\"settings\":" + settings_object(settings) + "},\"type\":\"SAVE_USER_SETTINGS\"}";
}

std::string user_settings_rest_body(const SettingsMap& settings) {
    return "{\"settings\":" + settings_object(settings) + "}";
}

}  // namespace tolvane::dxtrade
