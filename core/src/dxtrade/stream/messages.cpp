/*
 * Turns one read envelope into a typed WsMessage. decode_ws_message copies the type, the account
 * as a lenient string and the body into a decoding::Input. It then scans the route table for the
 * first equal type, logs the raw body where the route asks for it, and calls that route's decoder.
 * Decoders share the helpers here: failed reports the reader's reason and passes it out through
 * Input::failure, then falls back to unhandled. An unknown type also ends as msg::Unhandled.
 */
#include "dxtrade/stream/messages.hpp"

#include "domain/debug.hpp"
#include "domain/diagnostics.hpp"
#include "dxtrade/stream/messages_detail.hpp"
#include "json/lenient.hpp"
#include "json/writer.hpp"
#include "text/epoch_text.hpp"

#include <chrono>
#include <string_view>

namespace tolvane::dxtrade {
namespace decoding {

// Moves the type and body out of `in`, so this must be the last use of `in` by a decoder.
WsMessage unhandled(Input& in) { return msg::Unhandled{std::move(in.type), std::move(in.body)}; }

// The prefix depends on the route, giving for example "[ws] Failed to parse ORDERS body: ..." but
// "[ws] Failed to parse USER_SETTINGS: ...".
WsMessage failed(Input& in, const WireError& error) {
    if (debug_enabled(DebugArea::Stream)) {
        diagnostic_line("[ws] Failed to parse " + in.type + (in.failure_line == FailureLine::Body ? " body: " : ": ") + error.text());
    }
    // `failure` is null when the one-argument decode_ws_message is used, so the reason then goes
    // only to the debug line.
    if (in.failure) *in.failure = error.text();
    return unhandled(in);
}

// Runs before the decoder, while `in.body` has not yet been moved out.
void log_raw_body(const Input& in) {
    if (debug_enabled(DebugArea::Stream)) diagnostic_line("[ws] " + in.type + " raw body: " + json::to_compact(in.body));
}

// Takes the current wall-clock time, truncated to whole milliseconds since the epoch, and formats
// it as text.
std::string now_text() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return format_epoch_millis(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace decoding

namespace {

using Decoder = WsMessage (*)(decoding::Input&);

using decoding::FailureLine;

// Whether "[ws] {type} raw body: {body}" (debug only) comes before decoding.
enum class RawBody { Quiet, Logged };

// Defaults: the raw body is not logged, and a failure line names the body.
struct Route {
    std::string_view type;
    Decoder decode;
    RawBody raw_body = RawBody::Quiet;
    FailureLine failure_line = FailureLine::Body;
};

// Compared in this order; the first equal text decides.
constexpr Route routes[] = {
    {"ACCOUNTS", decoding::accounts},
    {"ACCOUNT_SWITCHED", decoding::account_switched},
    {"ACCOUNT_METRICS", decoding::account_metrics},
    {"ORDERS", decoding::orders, RawBody::Logged},
    {"POSITIONS", decoding::positions, RawBody::Logged},
    {"QUOTE", decoding::quote},
    {"TRADE", decoding::trade},
    {"SUMMARY", decoding::summary},
    {"SHORT_LOCATE_DESTINATIONS", decoding::short_locate_destinations},
    {"SHORT_LOCATE_ORDER", decoding::short_locate_orders, RawBody::Logged},
    {"SHORT_LOCATE_UPDATE", decoding::short_locate_update, RawBody::Logged},
    {"SHORT_LOCATE_QUOTE", decoding::short_locate_update, RawBody::Logged},
    {"SHORT_LOCATE_STATUS", decoding::short_locate_update, RawBody::Logged},
    {"SHORT_LOCATE_REQUEST", decoding::short_locate_update, RawBody::Logged},
    {"INSTRUMENTS", decoding::instruments},
    {"ZEVU_DEFAULT_BROKERAGE_ROUTING", decoding::default_routes, RawBody::Quiet, FailureLine::Type},
    {"USER_SETTINGS", decoding::user_settings, RawBody::Quiet, FailureLine::Type},
    {"LADDER", decoding::ladder},
    {"TIME_AND_SALE", decoding::time_and_sale},
    {"MESSAGE", decoding::order_rejection},
};

}  // namespace

// Passes no failure slot, so the reader's reason reaches only the debug line.
WsMessage decode_ws_message(WsEnvelope envelope) { return decode_ws_message(std::move(envelope), nullptr); }

WsMessage decode_ws_message(WsEnvelope envelope, std::string* failure) {
    // accountId is turned into text with lenient_string, whatever JSON kind it arrived as.
    decoding::Input in{std::move(envelope.type), json::lenient_string(envelope.accountId), std::move(envelope.body)};
    in.failure = failure;
    for (const Route& route : routes) {
        if (in.type != route.type) continue;
        // Set before decoding so that failed() picks the right prefix.
        in.failure_line = route.failure_line;
        if (route.raw_body == RawBody::Logged) decoding::log_raw_body(in);
        // Only the first equal route runs, and four SHORT_LOCATE_* types share one decoder.
        return route.decode(in);
    }
    // An unknown type yields Unhandled but leaves `failure` untouched.
    return decoding::unhandled(in);
}

}  // namespace tolvane::dxtrade
