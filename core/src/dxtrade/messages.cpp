/*
 * Turns a stream envelope into a typed WsMessage by matching its type text against the routes
 * table and calling that route's decoder. Before decoding, a route can log the raw body, and it
 * sets how a parse failure is worded. Decoders report failures through failed(), which logs under
 * the Stream debug area and falls back to an Unhandled message that keeps the type and body. Types
 * with no route also become Unhandled, so no envelope is dropped.
 */
#include "dxtrade/messages.hpp"

#include "debug.hpp"
#include "json/epoch_text.hpp"
#include "json/lenient.hpp"
#include "json/writer.hpp"
#include "dxtrade/messages_detail.hpp"
#include "diagnostics.hpp"

#include <chrono>
#include <string_view>

namespace tolvane::dxtrade {
namespace decoding {

WsMessage unhandled(Input& in) { return msg::Unhandled{std::move(in.type), std::move(in.body)}; }

// Builds the diagnostic line before calling unhandled(), because unhandled() moves the type and
// body out of the input.
WsMessage failed(Input& in, const WireError& error) {
    if (debug_enabled(DebugArea::Stream)) {
        diagnostic_line("[ws] Failed to parse " + in.type + (in.failure_says_body ? " body: " : ": ") + error.text());
    }
    return unhandled(in);
}

void log_raw_body(const Input& in) {
    if (debug_enabled(DebugArea::Stream)) diagnostic_line("[ws] " + in.type + " raw body: " + json::to_compact(in.body));
}

std::string now_text() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return format_epoch_millis(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace decoding

namespace {

using Decoder = WsMessage (*)(decoding::Input&);

// One table entry holds the type text to match and its decoder. It also says whether the body is
// logged raw before decoding, and whether a parse failure is reported as a body failure.
struct Route {
    std::string_view type;
    Decoder decode;
    bool raw_body_line;
    bool failure_says_body;
};

// Compared in this order; the first equal text decides.
constexpr Route routes[] = {
    {"ACCOUNTS", decoding::accounts, false, true},
    {"ACCOUNT_SWITCHED", decoding::account_switched, false, true},
    {"ACCOUNT_METRICS", decoding::account_metrics, false, true},
    {"ORDERS", decoding::orders, true, true},
    {"POSITIONS", decoding::positions, true, true},
    {"QUOTE", decoding::quote, false, true},
    {"TRADE", decoding::trade, false, true},
    {"SUMMARY", decoding::summary, false, true},
    {"SHORT_LOCATE_DESTINATIONS", decoding::short_locate_destinations, false, true},
    {"SHORT_LOCATE_ORDER", decoding::short_locate_orders, true, true},
    {"SHORT_LOCATE_UPDATE", decoding::short_locate_update, true, true},
    {"SHORT_LOCATE_QUOTE", decoding::short_locate_update, true, true},
    {"SHORT_LOCATE_STATUS", decoding::short_locate_update, true, true},
    {"SHORT_LOCATE_REQUEST", decoding::short_locate_update, true, true},
    {"INSTRUMENTS", decoding::instruments, false, true},
    {"ZEVU_DEFAULT_BROKERAGE_ROUTING", decoding::default_routes, false, false},
    {"USER_SETTINGS", decoding::user_settings, false, false},
    {"LADDER", decoding::ladder, false, true},
    {"TIME_AND_SALE", decoding::time_and_sale, false, true},
    {"MESSAGE", decoding::order_rejection, false, true},
};

}  // namespace

WsMessage decode_ws_message(WsEnvelope envelope) {
    decoding::Input in{std::move(envelope.type), json::lenient_string(envelope.accountId), std::move(envelope.body)};
    for (const Route& route : routes) {
        if (in.type != route.type) continue;
        // Set before decoding because failed() reads it from the input.
        in.failure_says_body = route.failure_says_body;
        // Logged before decoding, while the body is still in the input.
        if (route.raw_body_line) decoding::log_raw_body(in);
        return route.decode(in);
    }
    return decoding::unhandled(in);
}

}  // namespace tolvane::dxtrade
