// One DXtrade stream text frame, as the initial synchronisation and the live
// stream read it: split into messages, each turned into events, every event
// applied to one account snapshot.
#include "fuzz_target.hpp"

#include "domain/state.hpp"
#include "dxtrade/default_route.hpp"
#include "dxtrade/stream/frames.hpp"
#include "dxtrade/stream/to_events.hpp"

#include <utility>

TOLVANE_FUZZ_TARGET(dxtrade_stream) {
    using namespace tolvane;
    BrokerState state;
    auto frame = dxtrade::parse_ws_frame(input);
    for (auto& message : frame.messages)
        for (auto& event : dxtrade::ws_message_to_events(std::move(message))) state.apply_event(std::move(event));
    if (const auto id = state.current_account_id()) (void)state.matches_current_account(*id);
    (void)dxtrade::has_default_stock_route(state);
}
