#pragma once
// Shared steps of decode_ws_message and the per-type decoders.

#include "dxtrade/stream/messages.hpp"
#include "dxtrade/stream/wire.hpp"

#include <string>

namespace tolvane::dxtrade::decoding {

// How a type's failure line names what failed to read.
enum class FailureLine {
    Body,  // "[ws] Failed to parse {type} body: {error}"
    Type,  // "[ws] Failed to parse {type}: {error}"
};

// One envelope being decoded. The body stays as received until the outcome
// is known, so a failure can hand it on unchanged.
struct Input {
    std::string type;
    std::string account;  // the envelope's account text
    Json body;
    FailureLine failure_line = FailureLine::Body;
    std::string* failure = nullptr;  // where a body's reading error goes, if anywhere
};

WsMessage unhandled(Input& in);
// The type's failure line (debug only), then Unhandled.
WsMessage failed(Input& in, const WireError& error);
// "[ws] {} raw body: {}" (debug only).
void log_raw_body(const Input& in);
// Epoch-millisecond text of the current time.
std::string now_text();

WsMessage accounts(Input& in);
WsMessage account_switched(Input& in);
WsMessage account_metrics(Input& in);
WsMessage orders(Input& in);
WsMessage positions(Input& in);
WsMessage instruments(Input& in);
WsMessage default_routes(Input& in);
WsMessage user_settings(Input& in);
WsMessage order_rejection(Input& in);

WsMessage quote(Input& in);
WsMessage trade(Input& in);
WsMessage summary(Input& in);
WsMessage ladder(Input& in);
WsMessage time_and_sale(Input& in);

WsMessage short_locate_destinations(Input& in);
WsMessage short_locate_orders(Input& in);
WsMessage short_locate_update(Input& in);

}  // namespace tolvane::dxtrade::decoding
