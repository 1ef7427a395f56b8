#pragma once
// Writing user settings: the SAVE_USER_SETTINGS stream message and the REST body.

#include "domain/error.hpp"
#include "domain/events.hpp"
#include "platform/websocket.hpp"

#include <string>

namespace tolvane::dxtrade {

// {"body":{"settings":{...}},"type":"SAVE_USER_SETTINGS"}, compact, keys sorted.
std::string save_user_settings_message(const SettingsMap& settings);

// {"settings":{...}}, compact, keys sorted.
std::string user_settings_rest_body(const SettingsMap& settings);

// Sends the message as one text frame; a closed socket fails without writing.
Result<void> send_user_settings(platform::WebSocket& socket, const SettingsMap& settings);

}  // namespace tolvane::dxtrade
