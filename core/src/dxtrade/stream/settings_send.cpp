// Sending the settings message over the stream (kept apart from the pure
// message writers, which need no socket).
#include "dxtrade/stream/settings.hpp"

#include "domain/debug.hpp"
#include "domain/diagnostics.hpp"
#include "dxtrade/transport_errors.hpp"

namespace tolvane::dxtrade {

Result<void> send_user_settings(platform::WebSocket& socket, const SettingsMap& settings) {
    const std::string payload = save_user_settings_message(settings);
    if (debug_enabled(DebugArea::SettingsWrite)) {
        diagnostic_line("[ws] Writing user settings: " + payload);
    }
    auto sent = socket.send_text(payload);
    if (!sent) return std::unexpected(ws_error(sent.error()));
    return {};
}

}  // namespace tolvane::dxtrade
