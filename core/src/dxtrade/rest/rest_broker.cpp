/*
 * Sends the broker's trading calls to the DXtrade REST endpoints and builds their JSON bodies and
 * request ids. Each call takes the fixed session values and the current cookie jar through
 * rest_headers and sends through the shared HTTP agent. A failed send or an undecodable body
 * becomes a BrokerError. Request ids draw on the secure random source, so orders and closes fail
 * before sending when it is unavailable. In this file only select_account changes the jar or the
 * account.
 */
#include "dxtrade/rest/rest_broker.hpp"

#include "domain/debug.hpp"
#include "domain/diagnostics.hpp"
#include "dxtrade/rest/auth.hpp"
#include "dxtrade/rest/headers.hpp"
#include "dxtrade/rest/reply_json.hpp"
#include "dxtrade/transport_errors.hpp"
#include "json/writer.hpp"
#include "platform/secure_random.hpp"
#include "text/number_parse.hpp"
#include "text/number_text.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace tolvane::dxtrade {

using json::Json;
using platform::HttpMethod;
using platform::HttpRequest;

namespace {

bool debug() { return debug_enabled(DebugArea::Dxtrade); }

// The signed quantity: a whole number as a 64-bit integer (saturated), else a float.
Json quantity_value(double quantity, const std::string& side) {
    const double magnitude = std::fabs(quantity);
    // The sign comes from side alone, not from quantity: -3 with BUY goes out as 3, and 3 with
    // SELL as -3.
    const double signed_quantity = side == "SELL" ? -magnitude : magnitude;
    // Zero and fractions stay floating values, so 2.5 with SELL becomes -2.5, while 4.0 with SELL
    // becomes the integer -4.
    if (quantity != 0 && signed_quantity == std::floor(signed_quantity)) {
        constexpr double bound = 9223372036854775808.0;  // 2^63
        std::int64_t whole;
        // A double at or past 2^63 cannot be cast to int64 without undefined behaviour, so such
        // values clamp to the type's limits instead.
        if (signed_quantity >= bound)
            whole = std::numeric_limits<std::int64_t>::max();
        else if (signed_quantity <= -bound)
            whole = std::numeric_limits<std::int64_t>::min();
        else
            whole = static_cast<std::int64_t>(signed_quantity);
        return whole;
    }
    return signed_quantity;
}

Result<std::array<unsigned char, 16>> random_uuid_bytes() {
    std::array<unsigned char, 16> bytes{};
    // Without the system's secure random source no request id can be made.
    if (!platform::fill_secure_random(bytes))
        return std::unexpected(BrokerError::internal("secure random source unavailable"));
    // Stamps the version-4 UUID layout: the high nibble of byte 6 becomes 4, and the top two bits
    // of byte 8 become binary 10, the RFC 4122 variant.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

// A body that cannot be decoded as text becomes the empty string, which pre_check_line then logs
// as an unparsed reply.
std::string body_text_or_empty(const platform::HttpReply& reply) { return reply.text().value_or(std::string{}); }

// A failed send maps through http_status_error, and a body that cannot be decoded becomes an I/O
// error; otherwise the body text is the result.
Result<std::string> reply_text(const platform::HttpResult& result) {
    if (!result) return std::unexpected(http_status_error(result.error()));
    auto text = result->text();
    if (!text) return std::unexpected(BrokerError::io(text.error()));
    return std::move(*text);
}

}  // namespace

Result<int> draw_request_number() {
    const auto bytes = random_uuid_bytes();
    if (!bytes) return std::unexpected(bytes.error());
    // All sixteen bytes are folded big-endian into a 128-bit integer, reduced mod 9000 and shifted
    // by 1000, so the result always lies in 1000..9999: a remainder of 0 gives 1000, and 8999
    // gives 9999.
    unsigned __int128 value = 0;
    for (const unsigned char b : *bytes) value = (value << 8) | b;
    return static_cast<int>(value % 9000) + 1000;
}

Result<std::string> uuid_v4_text() {
    const auto bytes = random_uuid_bytes();
    if (!bytes) return std::unexpected(bytes.error());
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes->size(); ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 hex
        // digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += hex[(*bytes)[i] >> 4];
        text += hex[(*bytes)[i] & 0x0F];
    }
    return text;
}

std::optional<std::int64_t> parse_instrument_id(std::string_view text) {
    return tolvane::text::parse_integer(text);
}

std::string order_body(const OrderBodyInput& in) {
    Json leg = Json::object();
    if (in.instrument_id) {
        // An instrument id that does not parse as a whole number is left out silently rather than
        // failing the order.
        if (const auto id = parse_instrument_id(*in.instrument_id)) leg["instrumentId"] = *id;
    }
    leg["positionEffect"] = in.position_effect.value_or("OPENING");
    leg["ratioQuantity"] = 1;
    leg["symbol"] = in.symbol;

    // A price is sent only when it is present and fits the type: a limit price with MARKET or
    // STOP_MARKET is dropped, and so is a stop price with LIMIT.
    const bool with_limit = in.limit_price && (in.order_type == "LIMIT" || in.order_type == "STOP_LIMIT");
    const bool with_stop = in.stop_price && (in.order_type == "STOP_MARKET" || in.order_type == "STOP_LIMIT");

    Json body = Json::object();
    body["accountId"] = in.account_id;
    // operator[] on the missing key creates the nested object; with no route the
    // additionalParameters key is absent altogether.
    if (in.default_stock_route) body["additionalParameters"]["DXBRO_ROUTING"] = *in.default_stock_route;
    body["legs"] = Json::array();
    body["legs"].push_back(std::move(leg));
    if (with_limit) body["limitPrice"] = *in.limit_price;
    body["orderSide"] = in.side;
    body["orderType"] = in.order_type;
    body["quantity"] = quantity_value(in.quantity, in.side);
    body["requestId"] = in.request_id;
    if (with_stop) body["stopPrice"] = *in.stop_price;
    body["timeInForce"] = in.time_in_force;
    // Keys come out in ascending name order because the JSON object keeps its members sorted,
    // whatever the order of assignment above.
    return json::to_compact(body);
}

std::string close_position_body(const std::optional<std::string>& account_id, const std::string& position_code,
                                const std::string& symbol, const std::string& request_id) {
    Json key = Json::object();
    if (account_id) key["accountId"] = *account_id;
    key["positionCode"] = position_code;
    key["symbol"] = symbol;
    Json body = Json::object();
    body["positionKey"] = std::move(key);
    body["requestId"] = request_id;
    return json::to_compact(body);
}

std::string pre_check_line(const std::string& body) {
    auto value = parse_json_text(body);
    // Anything other than an object with a numeric resultingBP is logged verbatim, and that
    // includes an empty or non-JSON body.
    if (!value || !value->is_object() || !value->contains("resultingBP") || !(*value)["resultingBP"].is_number())
        return "[order] pre-check response: " + body;
    const double resulting = (*value)["resultingBP"].get<double>();
    // A missing or non-numeric estimatedBPEffect prints as 0, and a missing
    // metrics.potentialDayTrader as false, so a partial reply still gives one line.
    double effect = 0;
    if (value->contains("estimatedBPEffect") && (*value)["estimatedBPEffect"].is_number())
        effect = (*value)["estimatedBPEffect"].get<double>();
    bool pdt = false;
    if (value->contains("metrics") && (*value)["metrics"].is_object()) {
        const auto& metrics = (*value)["metrics"];
        if (metrics.contains("potentialDayTrader") && metrics["potentialDayTrader"].is_boolean())
            pdt = metrics["potentialDayTrader"].get<bool>();
    }
    return "[order] pre-check: resultingBP=" + json::format_fixed_number(resulting) +
           ", estimatedBPEffect=" + json::format_fixed_number(effect) +
           ", PDT=" + (pdt ? "true" : "false");
}

DxTradeBroker::DxTradeBroker(DxTradeBrokerFields fields)
    : base_url_(std::move(fields.base_url)),
      csrf_token_(std::move(fields.csrf_token)),
      tracking_id_(std::move(fields.tracking_id)),
      default_stock_route_(std::move(fields.default_stock_route)),
      agent_(std::move(fields.agent)),
      cookies_(std::move(fields.cookies)),
      account_id_(std::move(fields.account_id)),
      allow_live_(fields.allow_live) {}

platform::HeaderList DxTradeBroker::rest_headers() const {
    // cookie_header returns a temporary that the string_view refers to. It lives to the end of
    // this full expression, and build copies every value into the list before the lock is
    // released.
    std::lock_guard lock(cookies_mutex_);
    return rest_header_set({base_url_, csrf_token_, tracking_id_, cookie_header(cookies_)});
}

std::optional<std::string> DxTradeBroker::selected_account() const {
    std::lock_guard lock(account_mutex_);
    return account_id_;
}

Result<std::string> DxTradeBroker::place_order(const std::string& symbol, const std::string& side,
                                               const std::string& order_type, double quantity,
                                               std::optional<double> limit_price, std::optional<double> stop_price,
                                               const std::string& time_in_force,
                                               const std::optional<std::string>& position_effect,
                                               const std::optional<std::string>& instrument_id) {
    // An infinite quantity would go out as the largest 64-bit integer.
    if (!std::isfinite(quantity))
        return std::unexpected(BrokerError::config("Refusing to send an order with quantity " +
                                                 json::format_debug_number(quantity) +
                                                 ": not a finite number"));
    // The number is drawn before any send, so a missing random source fails the order without
    // contacting the server.
    const auto number = draw_request_number();
    if (!number) return std::unexpected(number.error());
    OrderBodyInput input;
    input.account_id = selected_account().value_or(std::string{});
    // For example, number 4711 with tracking id T gives gwt-uid-4711-T.
    input.request_id = "gwt-uid-" + std::to_string(*number) + "-" + tracking_id_;
    input.default_stock_route = default_stock_route_;
    input.symbol = symbol;
    input.side = side;
    input.order_type = order_type;
    input.quantity = quantity;
    input.limit_price = limit_price;
    input.stop_price = stop_price;
    input.time_in_force = time_in_force;
    input.position_effect = position_effect;
    input.instrument_id = instrument_id;
    const std::string body = order_body(input);
    // Headers are built once, so the pre-check and the order carry the same cookie snapshot even
    // if select_account changes the jar in between.
    const platform::HeaderList headers = rest_headers();

    diagnostic_line("[order] payload: " + body);
    const std::string check_url = base_url_ + "/api/prospectiveMetrics/orders/single";
    diagnostic_line("[order] POST " + check_url + " (pre-check)");
    // The pre-check is advisory: its outcome is only logged, and the order goes out whether the
    // pre-check fails or not.
    auto check = agent_->send({HttpMethod::Post, check_url, headers, body, false});
    if (check)
        diagnostic_line(pre_check_line(body_text_or_empty(*check)));
    else
        diagnostic_line("[order] pre-check failed (continuing): " + check.error().display());

    const std::string order_url = base_url_ + "/api/orders/single";
    diagnostic_line("[order] POST " + order_url + " (order)");
    return reply_text(agent_->send({HttpMethod::Post, order_url, headers, body, false}));
}

Result<std::string> DxTradeBroker::cancel_order(const std::string& account_id, const std::string& order_chain_id) {
    // Both query values are percent-encoded; the account comes from the caller, not from the
    // selected account.
    const std::string url = base_url_ + "/api/orders/cancel?accountId=" + platform::encode_query_component(account_id) +
                            "&orderChainId=" + platform::encode_query_component(order_chain_id);
    return reply_text(agent_->send({HttpMethod::Delete, url, rest_headers(), std::nullopt, false}));
}

Result<std::string> DxTradeBroker::close_position(const std::string& position_code, const std::string& symbol) {
    const auto account = selected_account();
    // This id pairs the random number with a fresh UUID instead of the tracking id, as in
    // gwt-uid-4711-<uuid>. Both draws must succeed before anything is sent.
    const auto number = draw_request_number();
    if (!number) return std::unexpected(number.error());
    const auto uuid = uuid_v4_text();
    if (!uuid) return std::unexpected(uuid.error());
    const std::string request_id = "gwt-uid-" + std::to_string(*number) + "-" + *uuid;
    const std::string body = close_position_body(account, position_code, symbol, request_id);
    return reply_text(agent_->send({HttpMethod::Post, base_url_ + "/api/positions/close", rest_headers(), body, true}));
}

Result<void> DxTradeBroker::select_account(const std::string& account_id) {
    {
        std::lock_guard lock(cookies_mutex_);
        // switch_account may rewrite the jar through the reference, so the jar lock is held for
        // the whole exchange. The inner scope releases it before the account lock is taken.
        auto switched = switch_account(*agent_, base_url_, csrf_token_, account_id, cookies_);
        // On failure the selected account stays as it was.
        if (!switched) return switched;
    }
    std::lock_guard lock(account_mutex_);
    account_id_ = account_id;
    return {};
}

Result<std::vector<Position>> DxTradeBroker::fetch_positions() const { return std::vector<Position>{}; }

Result<std::vector<Order>> DxTradeBroker::fetch_open_orders() const { return std::vector<Order>{}; }

std::string DxTradeBroker::name() const { return "dxtrade"; }

Result<void> DxTradeBroker::request_order_history(std::int64_t from, std::int64_t to) {
    const std::string url =
        base_url_ + "/api/orders/historyToOrders?from=" + std::to_string(from) + "&to=" + std::to_string(to);
    if (debug()) diagnostic_line("[orders] POST " + url);
    auto reply = agent_->send({HttpMethod::Post, url, rest_headers(), std::string{}, false});
    if (debug()) {
        if (reply)
            diagnostic_line("[orders] historyToOrders request accepted");
        else
            diagnostic_line("[orders] historyToOrders failed: " + reply.error().display());
    }
    // The history comes back on the stream only when the request was taken: a
    // caller that then listens for it must not mistake a refusal for no orders.
    if (!reply) return std::unexpected(http_status_error(reply.error()));
    // A reply the agent delivered can still carry a non-2xx status. It is wrapped as a Status
    // error with the reply attached, so the caller does not wait on the stream for a history that
    // will not come.
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(http_status_error({platform::HttpError::Kind::Status, {}, std::move(*reply)}));
    return {};
}

void DxTradeBroker::disconnect() {}

}  // namespace tolvane::dxtrade
