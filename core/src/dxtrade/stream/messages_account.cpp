// Account, order, position, instrument, route, settings and rejection messages.

#include "domain/debug.hpp"
#include "domain/diagnostics.hpp"
#include "dxtrade/record_readers.hpp"
#include "dxtrade/stream/messages_detail.hpp"
#include "text/debug_text.hpp"
#include "text/epoch_text.hpp"

#include <string_view>

namespace tolvane::dxtrade::decoding {
namespace {

// Fills what the server leaves out of its orders. Each step writes only a
// field that is still absent.
void fill_order(Order& order, const std::string& account) {
    // An account the order already carries wins over the envelope's account. An empty envelope
    // account leaves the field absent.
    if (!order.account && !account.empty()) order.account = account;
    // The instrument is taken as the first key of the `instruments` object. An empty object or a
    // non-object leaves it absent.
    if (!order.instrument && order.instruments) {
        const Json& instruments = order.instruments->get();
        if (instruments.is_object() && !instruments.empty()) order.instrument = instruments.begin().key();
    }
    // The side comes from the quantity's sign, so -5 gives "SELL" while 0 and 3 give "BUY".
    if (!order.side && order.quantity) order.side = *order.quantity < 0 ? "SELL" : "BUY";
    if (!order.tif && order.timeInForce) order.tif = order.timeInForce;
    if (!order.issueTime && order.createdTime) order.issueTime = format_epoch_millis(*order.createdTime);
    // lastFillTime is preferred over modifiedTime. When neither is present, transactionTime stays
    // absent.
    if (!order.transactionTime) {
        if (order.lastFillTime) {
            order.transactionTime = format_epoch_millis(*order.lastFillTime);
        } else if (order.modifiedTime) {
            order.transactionTime = format_epoch_millis(*order.modifiedTime);
        }
    }
}

// The JSON string under `key` of an object, if there is one.
const std::string* string_member(const Json& value, std::string_view key) {
    // The pointer returned points into `value` and is valid only while `value` lives unchanged.
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

std::string_view text_or_empty(const std::string* text) { return text ? std::string_view(*text) : std::string_view(); }

}  // namespace

WsMessage accounts(Input& in) {
    auto body = read_accounts_body(in.body);
    if (!body) return failed(in, body.error());
    return msg::Accounts{std::move(body->currentAccount), std::move(body->availableAccounts)};
}

// A missing or non-string accountId yields an empty id rather than a failure.
WsMessage account_switched(Input& in) {
    const std::string* id = string_member(in.body, "accountId");
    std::string account_id = id ? *id : std::string();
    if (debug_enabled(DebugArea::Stream)) diagnostic_line("[ws] ACCOUNT_SWITCHED to " + account_id);
    return msg::AccountSwitched{std::move(account_id)};
}

// A readable body without allMetrics becomes Unhandled and records no failure reason.
WsMessage account_metrics(Input& in) {
    auto body = read_account_metrics_body(in.body);
    if (!body) return failed(in, body.error());
    if (!body->allMetrics) return unhandled(in);
    return msg::AccountMetricsUpdate{std::move(*body->allMetrics), std::move(in.account)};
}

// Each order is filled from `in.account` before that string is moved into the message; swapping
// the two steps would fill from an emptied string.
WsMessage orders(Input& in) {
    auto list = read_order_list(in.body);
    if (!list) return failed(in, list.error());
    for (Order& order : *list) fill_order(order, in.account);
    return msg::Orders{std::move(in.account), std::move(*list)};
}

// The list is read as a whole, so one unreadable element fails it and the message becomes
// Unhandled.
WsMessage positions(Input& in) {
    auto list = json::kind::ListOf<PositionRecord>::read(in.body);
    if (!list) return failed(in, list.error());
    return msg::Positions{std::move(in.account), std::move(*list)};
}

WsMessage instruments(Input& in) {
    auto list = json::kind::ListOf<InstrumentRecord>::read(in.body);
    if (!list) return failed(in, list.error());
    return msg::Instruments{std::move(*list)};
}

WsMessage default_routes(Input& in) {
    auto body = read_default_routes_body(in.body);
    if (!body) return failed(in, body.error());
    if (debug_enabled(DebugArea::Stream)) diagnostic_line("[ws] DEFAULT_ROUTES: " + debug_map(body->defaultRoutes));
    return msg::DefaultRoutes{std::move(body->defaultRoutes)};
}

WsMessage user_settings(Input& in) {
    auto body = read_user_settings_body(in.body);
    if (!body) return failed(in, body.error());
    if (debug_enabled(DebugArea::Stream)) {
        diagnostic_line("[ws] USER_SETTINGS: " + std::to_string(body->settings.size()) + " keys");
    }
    return msg::UserSettings{std::move(body->settings)};
}

// Returns the first element that is a TRADE_LOG entry whose parametersTO has orderStatus REJECTED
// and a non-empty rejectReason. A non-array body becomes Unhandled.
WsMessage order_rejection(Input& in) {
    if (!in.body.is_array()) return unhandled(in);
    for (const Json& element : in.body) {
        if (text_or_empty(string_member(element, "messageCategory")) != "TRADE_LOG") continue;
        // Reached only for elements whose messageCategory is a string, so `element` is an object
        // here.
        auto parameters = element.find("parametersTO");
        if (parameters == element.end()) continue;
        if (text_or_empty(string_member(*parameters, "orderStatus")) != "REJECTED") continue;
        std::string_view reason = text_or_empty(string_member(*parameters, "rejectReason"));
        if (reason.empty()) continue;

        std::string symbol(text_or_empty(string_member(*parameters, "symbol")));
        // orderKey is preferred. orderCode is used when orderKey is absent or not a string, and
        // the code is empty when neither is present.
        const std::string* key = string_member(*parameters, "orderKey");
        if (!key) key = string_member(*parameters, "orderCode");
        std::string code(text_or_empty(key));
        // This line is printed whether or not the debug switch is on.
        diagnostic_line("[ws] ORDER REJECTED: symbol=" + symbol + " reason=" + std::string(reason));
        return msg::OrderRejected{std::move(code), std::move(symbol), std::string(reason)};
    }
    // An array with no qualifying element is Unhandled and records no failure reason.
    return unhandled(in);
}

}  // namespace tolvane::dxtrade::decoding
