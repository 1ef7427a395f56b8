#pragma once
// The DXtrade Atmosphere stream: its opening and initial sync, and the live stream.
// The live event stream runs after connect, on a reader thread of its own.

#include "domain/broker.hpp"
#include "domain/channel.hpp"
#include "domain/state.hpp"
#include "domain/timings.hpp"
#include "dxtrade/stream/messages.hpp"
#include "dxtrade/stream/snapshot_gaps.hpp"
#include "platform/websocket.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::dxtrade {

struct WsConnection {
    BrokerState state;
    std::string tracking_id;  // empty when none was seen
    std::unique_ptr<platform::WebSocket> socket;
    // Why `state` cannot stand as the account's snapshot: the read error that broke
    // the stream during the synchronisation, or no account list at all. Empty when it
    // can. Left to the connect, which may replace this stream and its state.
    std::optional<BrokerError> sync_fault;
    // What of the snapshot could not be read; weighed once the account is known.
    SnapshotGaps gaps;
};

// `base_url` has no trailing "/"; `cookie_header` is sent unchanged as Cookie.
// Fails before or during the handshake, and when the synchronisation meets a
// message too long to read; other faults of the synchronisation are in `sync_fault`.
Result<WsConnection> connect_ws(std::string_view base_url, std::string_view cookie_header,
                                const Timings& timings = Timings::standard());

void set_ws_read_timeout(platform::WebSocket& socket, std::chrono::milliseconds timeout);

// Converts the message to events and applies them to the state in order.
void apply_ws_message(BrokerState& state, WsMessage message);

// The DXtrade EventStreamStarter: owns the socket until it is run.
EventStreamStarter make_dx_event_stream_starter(std::unique_ptr<platform::WebSocket> socket,
                                                const Timings& timings = Timings::standard());

// The pieces of the above, for the connect sequence's tests and our own.

// The connector URL ("https://" becomes "wss://", "http://" becomes "ws://").
std::string ws_stream_url(std::string_view base_url);
// The handshake headers in their order; the key's value is filled in by the client.
platform::HeaderList ws_handshake_headers(std::string_view base_url, std::string_view cookie_header);

struct InitialSync {
    BrokerState state;
    std::string tracking_id;
    std::optional<BrokerError> fault;  // as WsConnection::sync_fault
    SnapshotGaps gaps;
};
// Reads the first stream messages into a fresh state, marked "Connected" whatever
// ends the reading (deadline, close message, read error), except a message the
// client refused for its size: the state would lack it, so that is the WebSocket
// error. A read error other than the time-out, no account list, a close message
// before the settle after it is over, or an envelope still cut off at the end, is
// the `fault`.
Result<InitialSync> sync_initial_state(platform::WebSocket& socket, const Timings& timings);

// Runs the starter's work: sets the live read time-out and starts the reader
// thread; a thread that cannot be started is an internal failure.
Result<EventStream> start_dx_event_stream(std::unique_ptr<platform::WebSocket> socket, const Timings& timings);
// The reader thread's body: frames to events on `sender` until the stream or the
// receiver ends. A read error other than a close message is left in `end` as the
// stream's fault, and so is an ORDERS envelope that could not be read.
void ws_reader_thread(std::unique_ptr<platform::WebSocket> socket, Sender<BrokerEvent> sender,
                      std::shared_ptr<StreamEnd> end);

}  // namespace tolvane::dxtrade
