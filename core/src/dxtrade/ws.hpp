#pragma once
// The DXtrade Atmosphere stream: opening it with its initial synchronisation,
// and the live event stream that runs after connect.

#include "broker.hpp"
#include "platform/websocket.hpp"
#include "state.hpp"
#include "timings.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace tolvane::dxtrade {

struct WsConnection {
    BrokerState state;
    std::string tracking_id;  // empty when none was seen
    std::unique_ptr<platform::WebSocket> socket;
};

// `base_url` has no trailing "/"; `cookie_header` is sent unchanged as Cookie.
Result<WsConnection> connect_ws(std::string_view base_url, std::string_view cookie_header,
                                const Timings& timings = Timings::standard());

void set_ws_read_timeout(platform::WebSocket& socket, std::chrono::milliseconds timeout);

// The DXtrade EventStreamStarter: owns the socket until it is run.
EventStreamStarter make_dx_event_stream_starter(std::unique_ptr<platform::WebSocket> socket,
                                                const Timings& timings = Timings::standard());

}  // namespace tolvane::dxtrade
