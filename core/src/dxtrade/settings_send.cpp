// Sending the settings message over the stream (kept apart from the pure
// message writers, which need no socket).
#include "dxtrade/settings.hpp"

#include "debug.hpp"

#include <cstdio>

namespace tolvane::dxtrade {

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
