/*
 * Checks that decode_ws_message reads the short-locate message types into ShortLocateDestinations,
 * ShortLocateOrders or ShortLocateUpdate. Status text is mapped to ShortLocateStatus and offers
 * are built from whichever quantity and price fields are present. A created_at that falls back to
 * the current time is replaced by the kNow marker, so expectations can match it.
 */
#include "dxtrade/stream/messages.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

namespace tolvane::dxtrade {
namespace {

// Marker for "the decoder filled in the current time"; the decoder never produces it itself.
const std::string kNow = "<now>";

std::string utc_now_text() {
    // The same clock as the decoder's: time() may lag it by a tick.
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    // The format yields 20 characters plus the terminator, well inside 32.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Decodes, and replaces a created_at of the current time with kNow.
WsMessage decode(const std::string& type, const std::string& body) {
    // Taking the time before and after decoding brackets any time the decoder read from the clock.
    // Text comparison works because the fixed-width UTC format sorts in time order.
    const std::string before = utc_now_text();
    WsMessage m = decode_ws_message(WsEnvelope{type, "A", Json::parse(body)});
    const std::string after = utc_now_text();
    auto mark = [&](ShortLocateRequest& r) {
        if (r.created_at >= before && r.created_at <= after) r.created_at = kNow;
    };
    if (auto* u = std::get_if<msg::ShortLocateUpdate>(&m)) mark(u->request);
    if (auto* o = std::get_if<msg::ShortLocateOrders>(&m)) {
        for (auto& r : o->requests) mark(r);
    }
    return m;
}

struct Case {
    const char* name;
    std::string type;
    std::string body;
    std::optional<WsMessage> expected;  // none: the body must fail
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ShortLocateFamily : public testing::TestWithParam<Case> {};

TEST_P(ShortLocateFamily, Decodes) {
    const Case& c = GetParam();
    WsMessage m = decode(c.type, c.body);
    // A case without an expectation must give Unhandled with the type and freshly parsed body.
    EXPECT_EQ(m, c.expected.value_or(msg::Unhandled{c.type, Json::parse(c.body)}));
}

using S = ShortLocateStatus;

// The arguments are in ShortLocateRequest field order, with the offer optional last.
ShortLocateRequest request(std::string id, std::string symbol, std::string destination, S status,
                           std::int64_t requested, std::string created,
                           std::optional<ShortLocateOffer> offer = std::nullopt) {
    return ShortLocateRequest{std::move(id), std::move(symbol), std::move(destination), status, requested,
                              std::move(created), std::move(offer)};
}

const std::string k2023 = "2023-11-14T22:13:20Z";  // 1700000000000 ms

// The orders case shows several rules. A numeric orderId, even negative, becomes text.
// LOCATE_OFFER_RECEIVED maps to Quoted and LOCATE_FILLED to Accepted, while unknown or lower-case
// states give Pending. A missing or zero createdTime gives the current time. A zero offerQuantity
// gives no offer, and an expiresIn of 0 gives "" for the expiry. The update cases show more.
// Without a total, the total is quantity times rate, for example 200 × 0.02 = 4 or 4 × 0.5 = 2. A
// text id, even "", is preferred over requestId. availableQuantity, ratePerShare, totalCost and
// expiresAt win over their alternatives. A missing or numeric id fails.
INSTANTIATE_TEST_SUITE_P(
    Messages, ShortLocateFamily,
    testing::Values(
        Case{"destinations", "SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":["D1","D2"]})",
             msg::ShortLocateDestinations{{"D1", "D2"}}},
        Case{"destinations_empty_object", "SHORT_LOCATE_DESTINATIONS", "{}", msg::ShortLocateDestinations{}},
        Case{"destinations_null_fails", "SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":null})", std::nullopt},
        Case{"orders", "SHORT_LOCATE_ORDER",
             R"([{"orderId":-7,"state":"LOCATE_OFFER_RECEIVED","symbol":"AAPL","provider":"P","requestedQuantity":100,
                  "offerQuantity":100,"offerPrice":0.05,"totalPrice":5,"expiresIn":0,"createdTime":1700000000000,
                  "rejectReason":null},
                 {"orderId":8,"state":"LOCATE_FILLED","offerQuantity":0,"offerPrice":1,"totalPrice":2,"expiresIn":1700000000000},
                 {"orderId":9,"state":"locate_filled","createdTime":0,"offerQuantity":1,"expiresIn":1700000000000}])",
             msg::ShortLocateOrders{{request("-7", "AAPL", "P", S::Quoted, 100, k2023, ShortLocateOffer{100, 0.05, 5, ""}),
                                     request("8", "", "", S::Accepted, 0, kNow),
                                     request("9", "", "", S::Pending, 0, kNow, ShortLocateOffer{1, 0, 0, k2023})}}},
        Case{"orders_one_without_id_fails", "SHORT_LOCATE_ORDER", R"([{"orderId":1},{"orderId":2},{"symbol":"X"}])",
             std::nullopt},
        Case{"orders_null_provider_fails", "SHORT_LOCATE_ORDER", R"([{"orderId":1,"provider":null}])", std::nullopt},
        Case{"orders_float_quantity_fails", "SHORT_LOCATE_ORDER", R"([{"orderId":1,"requestedQuantity":100.0}])",
             std::nullopt},
        Case{"quote_by_request_id", "SHORT_LOCATE_QUOTE", R"({"requestId":"R1","quantity":200,"rate":0.02})",
             msg::ShortLocateUpdate{request("R1", "", "", S::Pending, 200, kNow, ShortLocateOffer{200, 0.02, 4, ""})}},
        Case{"status_without_offer", "SHORT_LOCATE_STATUS", R"({"id":"R1","status":"FILLED","totalCost":9})",
             msg::ShortLocateUpdate{request("R1", "", "", S::Accepted, 0, kNow)}},
        Case{"update_full", "SHORT_LOCATE_UPDATE",
             R"({"id":"","requestId":"R2","symbol":"S","destination":"D","status":"filled","requestedQuantity":5,
                 "quantity":6,"availableQuantity":3,"rate":1,"ratePerShare":2,"totalCost":7,"expiresAt":"soon",
                 "expirationTime":1700000000000,"createdTime":-1000,"message":"m"})",
             msg::ShortLocateUpdate{
                 request("", "S", "D", S::Pending, 5, "1969-12-31T23:59:59Z", ShortLocateOffer{3, 2, 7, "soon"})}},
        Case{"request_expiry_from_time", "SHORT_LOCATE_REQUEST",
             R"({"id":"R3","status":"TIMEOUT","ratePerShare":0.5,"requestedQuantity":4,"expirationTime":1700000000000})",
             msg::ShortLocateUpdate{request("R3", "", "", S::Expired, 4, kNow, ShortLocateOffer{4, 0.5, 2, k2023})}},
        Case{"update_without_id", "SHORT_LOCATE_UPDATE", R"({"symbol":"S"})", std::nullopt},
        Case{"update_number_id_fails", "SHORT_LOCATE_UPDATE", R"({"id":5})", std::nullopt}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::dxtrade
