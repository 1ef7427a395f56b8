#pragma once
// The HTTP agent's and the WebSocket client's failures as broker errors.

#include "domain/error.hpp"
#include "platform/http_client.hpp"
#include "platform/websocket.hpp"

namespace tolvane::dxtrade {

// BrokerError::Http: "HTTP {status} from {url}: {body}" for a status error
// (empty body text when unreadable), the description for a transport failure.
BrokerError http_status_error(const platform::HttpError& error);

// BrokerError::WebSocket carrying the error's text.
BrokerError ws_error(const platform::WsError& error);

}  // namespace tolvane::dxtrade
