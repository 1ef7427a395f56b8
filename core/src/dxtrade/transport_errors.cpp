/*
 * Turns platform HTTP and WebSocket failures into BrokerError values, keeping transport texts as
 * they are and writing status failures as one line.
 */
#include "dxtrade/transport_errors.hpp"

namespace tolvane::dxtrade {

BrokerError http_status_error(const platform::HttpError& error) {
    if (error.kind == platform::HttpError::Kind::Transport) return BrokerError::http(error.transport_text);
    const std::string body = error.reply.text().value_or(std::string{});
    return BrokerError::http("HTTP " + std::to_string(error.reply.status) + " from " + error.reply.url + ": " + body);
}

BrokerError ws_error(const platform::WsError& error) { return BrokerError::websocket(error.text); }

}  // namespace tolvane::dxtrade
