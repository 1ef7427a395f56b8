#pragma once
// Records as our TWS client hands them out, for the tests of the client and of
// the backend over it, and client options with waits short enough for tests.

#include "tws/client.hpp"
#include "tws/tws_records.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tws::testing {

// Waits a test can sit out: 3 s for the handshake, `reply` for each answer.
inline ConnectOptions quick(std::chrono::milliseconds reply = std::chrono::milliseconds(2000)) {
    ConnectOptions options;
    options.handshake_timeout = std::chrono::milliseconds(3000);
    options.reply_timeout = reply;
    return options;
}

inline Contract stock(const std::string& symbol) {
    Contract c;
    c.symbol = symbol;
    c.sec_type = "STK";
    c.exchange = "SMART";
    c.currency = "USD";
    return c;
}

inline PositionRow position_row(std::string account, std::int32_t con_id, std::string symbol, double position,
                                double avg_cost) {
    PositionRow r;
    r.account = std::move(account);
    r.contract.con_id = con_id;
    r.contract.symbol = std::move(symbol);
    r.position = position;
    r.avg_cost = avg_cost;
    return r;
}

// What the tests vary in an open order; the rest stays empty.
struct OpenOrderFields {
    std::string symbol = "AAPL";
    std::string action = "BUY";
    double quantity = 100;
    std::string type = "MKT";
    std::optional<double> limit{};
    std::string tif = "DAY";
    std::string account{};
    std::string status = "PreSubmitted";
};

inline OpenOrder open_order(std::int32_t id, OpenOrderFields fields = {}) {
    OpenOrder order;
    order.order_id = id;
    order.contract.symbol = std::move(fields.symbol);
    order.order.action = std::move(fields.action);
    order.order.total_quantity = fields.quantity;
    order.order.order_type = std::move(fields.type);
    order.order.lmt_price = fields.limit;
    order.order.tif = std::move(fields.tif);
    order.order.account = std::move(fields.account);
    order.state.status = std::move(fields.status);
    return order;
}

inline OrderStatus order_status(std::int32_t id, std::string status, double filled, double remaining = 0,
                                double average = 0) {
    OrderStatus s;
    s.order_id = id;
    s.status = std::move(status);
    s.filled = filled;
    s.remaining = remaining;
    s.avg_fill_price = average;
    return s;
}

}  // namespace tws::testing
