// Short-locate messages.

#include "domain/debug.hpp"
#include "domain/diagnostics.hpp"
#include "dxtrade/stream/messages_detail.hpp"
#include "text/epoch_text.hpp"

#include <string_view>

namespace tolvane::dxtrade::decoding {
namespace {

// Pairs a status text as it arrives on the wire with the ShortLocateStatus it maps to.
struct StatusText {
    std::string_view text;
    ShortLocateStatus status;
};

// Used for the `state` of entries in an order list. An accepted offer and a filled locate both map
// to Accepted.
constexpr StatusText order_states[] = {
    {"PRICE_INQUIRED", ShortLocateStatus::Pending},       {"LOCATE_OFFER_RECEIVED", ShortLocateStatus::Quoted},
    {"LOCATE_OFFER_ACCEPTED", ShortLocateStatus::Accepted}, {"LOCATE_FILLED", ShortLocateStatus::Accepted},
    {"REJECTED", ShortLocateStatus::Failed},              {"EXPIRED", ShortLocateStatus::Expired},
};

// Used for the `status` of a single update. Several texts share one status. Here plain "REJECTED"
// maps to Failed, while "REJECTED_BY_USER" maps to Declined.
constexpr StatusText update_statuses[] = {
    {"PENDING", ShortLocateStatus::Pending},   {"SUBMITTED", ShortLocateStatus::Pending},
    {"PROCESSING", ShortLocateStatus::Pending}, {"QUOTED", ShortLocateStatus::Quoted},
    {"OFFER", ShortLocateStatus::Quoted},       {"AVAILABLE", ShortLocateStatus::Quoted},
    {"ACCEPTED", ShortLocateStatus::Accepted},  {"FILLED", ShortLocateStatus::Accepted},
    {"CONFIRMED", ShortLocateStatus::Accepted}, {"DECLINED", ShortLocateStatus::Declined},
    {"REJECTED_BY_USER", ShortLocateStatus::Declined}, {"EXPIRED", ShortLocateStatus::Expired},
    {"TIMEOUT", ShortLocateStatus::Expired},    {"FAILED", ShortLocateStatus::Failed},
    {"REJECTED", ShortLocateStatus::Failed},    {"ERROR", ShortLocateStatus::Failed},
};

// Scans the table in order with an exact, case-sensitive match and returns the first hit. Any text
// not in the table falls back to Pending. For example, "filled" in lower case gives Pending, not
// Accepted.
template <std::size_t N>
ShortLocateStatus status_of(const StatusText (&table)[N], std::string_view text) {
    for (const StatusText& entry : table) {
        if (entry.text == text) return entry.status;
    }
    return ShortLocateStatus::Pending;
}

// Takes the wire by value so its strings can be moved into the request.
ShortLocateRequest request_from_order(ShortLocateOrderWire wire) {
    ShortLocateRequest request;
    // The numeric order id becomes the request's text id. For example, 42 becomes "42".
    request.id = std::to_string(wire.orderId);
    request.symbol = std::move(wire.symbol);
    request.destination = std::move(wire.provider);
    request.status = status_of(order_states, wire.state);
    request.requested_quantity = wire.requestedQuantity;
    // A `createdTime` of 0 or below is not taken as a time; the current time is used instead.
    request.created_at = wire.createdTime > 0 ? format_epoch_millis(wire.createdTime) : now_text();
    // An offer is attached only when `offerQuantity` is positive. An `expiresIn` of 0 or below
    // leaves the expiry text empty; otherwise it is formatted as epoch milliseconds, the same way
    // as `createdTime`.
    if (wire.offerQuantity > 0) {
        request.offer = ShortLocateOffer{wire.offerQuantity, wire.offerPrice, wire.totalPrice,
                                         wire.expiresIn > 0 ? format_epoch_millis(wire.expiresIn) : std::string()};
    }
    return request;
}

}  // namespace

WsMessage short_locate_destinations(Input& in) {
    auto body = read_short_locate_destinations_body(in.body);
    if (!body) return failed(in, body.error());
    return msg::ShortLocateDestinations{std::move(body->destinationCodes)};
}

WsMessage short_locate_orders(Input& in) {
    auto wires = read_short_locate_order_wires(in.body);
    if (!wires) return failed(in, wires.error());
    msg::ShortLocateOrders message;
    // Every wire becomes exactly one request, in order, so the size is known in advance.
    message.requests.reserve(wires->size());
    for (ShortLocateOrderWire& wire : *wires) message.requests.push_back(request_from_order(std::move(wire)));
    return message;
}

WsMessage short_locate_update(Input& in) {
    auto read = read_short_locate_update_body(in.body);
    if (!read) return failed(in, read.error());
    ShortLocateUpdateBody& body = *read;
    // With neither id nor requestId, the request has no key. The body is logged as unconvertible
    // and handed on through `unhandled` as it was received.
    if (!body.id && !body.requestId) {
        if (debug_enabled(DebugArea::Stream)) {
            diagnostic_line("[ws] Failed to convert " + in.type + " body to ShortLocateRequest");
        }
        return unhandled(in);
    }
    ShortLocateRequest request;
    // `id` wins over `requestId` when both are present.
    request.id = body.id ? std::move(*body.id) : std::move(*body.requestId);
    request.symbol = std::move(body.symbol).value_or(std::string());
    request.destination = std::move(body.destination).value_or(std::string());
    request.status = body.status ? status_of(update_statuses, *body.status) : ShortLocateStatus::Pending;
    // Uses `requestedQuantity` first, then `quantity`, then 0.
    request.requested_quantity = body.requestedQuantity ? *body.requestedQuantity : body.quantity.value_or(0);
    // Any one of `availableQuantity`, `rate` or `ratePerShare` is enough to build an offer.
    // `totalCost` alone does not create one.
    if (body.availableQuantity || body.rate || body.ratePerShare) {
        ShortLocateOffer offer;
        // Missing `availableQuantity` falls back to the requested quantity worked out above, so
        // that line must run first.
        offer.quantity = body.availableQuantity.value_or(request.requested_quantity);
        offer.price = body.ratePerShare ? *body.ratePerShare : body.rate.value_or(0.0);
        // Without `totalCost`, the total is quantity times price. For example, requested 100 with
        // no `availableQuantity` and a `ratePerShare` of 0.05 gives quantity 100, price 0.05 and
        // total 5.0.
        offer.total_cost = body.totalCost ? *body.totalCost : static_cast<double>(offer.quantity) * offer.price;
        // `expiresAt` text is kept as it arrived and wins over the `expirationTime` milliseconds.
        // With neither present, `expires_at` keeps its default.
        if (body.expiresAt) {
            offer.expires_at = std::move(*body.expiresAt);
        } else if (body.expirationTime) {
            offer.expires_at = format_epoch_millis(*body.expirationTime);
        }
        request.offer = std::move(offer);
    }
    // Unlike the order list, any `createdTime` that is present is formatted, including 0. Only a
    // missing one falls back to the current time.
    request.created_at = body.createdTime ? format_epoch_millis(*body.createdTime) : now_text();
    return msg::ShortLocateUpdate{std::move(request)};
}

}  // namespace tolvane::dxtrade::decoding
