/*
 * Builds the JSON text for saving user settings. The same `settings` object is either wrapped with
 * a type as a stream message or sent bare as a REST body.
 */
#include "dxtrade/stream/settings.hpp"

#include "json/writer.hpp"


namespace tolvane::dxtrade {
namespace {

using json::Json;

// {"settings":{...}}; Json objects keep their members in ascending byte order.
Json settings_body(const SettingsMap& settings) {
    Json object = Json::object();
    // Each map entry becomes one string member of the object.
    for (const auto& [key, value] : settings) object[key] = value;
    Json body = Json::object();
    body["settings"] = std::move(object);
    return body;
}

}  // namespace

std::string save_user_settings_message(const SettingsMap& settings) {
    Json message = Json::object();
    message["body"] = settings_body(settings);
    // The type is set after the body, but members are written in ascending key order, so "body"
    // still comes before "type".
    message["type"] = "SAVE_USER_SETTINGS";
    return json::to_compact(message);
}

std::string user_settings_rest_body(const SettingsMap& settings) { return json::to_compact(settings_body(settings)); }

}  // namespace tolvane::dxtrade
