#pragma once
// What the TWS API client hands out: plain records decoded from gateway
// messages. Numbers the gateway leaves unset are empty optionals.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tws {

struct Contract {
    std::int32_t con_id = 0;
    std::string symbol;
    std::string sec_type;
    std::string last_trade_date;
    std::optional<double> strike;
    std::string right;
    std::string multiplier;
    std::string exchange;
    std::string primary_exchange;
    std::string currency;
    std::string local_symbol;
    std::string trading_class;
    bool include_expired = false;
    std::string sec_id_type;
    std::string sec_id;
    std::string description;  // from server version 176 in symbol samples
    std::string issuer_id;
};

// A new order: only what this client sets differs from the gateway's defaults.
struct Order {
    std::int32_t order_id = 0;
    std::int32_t client_id = 0;
    std::int32_t perm_id = 0;
    std::int32_t parent_id = 0;
    std::string action;  // BUY, SELL, SSHORT, SLONG
    double total_quantity = 0.0;
    std::string order_type;  // MKT, LMT, STP LMT, ...
    std::optional<double> lmt_price;
    std::optional<double> aux_price;
    std::string tif;  // DAY, GTC, IOC, GTD, OPG, FOK, DTC, AUC
    std::string account;
    std::string order_ref;
    bool outside_rth = false;
    bool transmit = true;
};

struct OrderState {
    std::string status;
};

// Message 5.
struct OpenOrder {
    std::int32_t order_id = 0;
    Contract contract;
    Order order;
    OrderState state;
};

// Message 3.
struct OrderStatus {
    std::int32_t order_id = 0;
    std::string status;
    double filled = 0.0;
    double remaining = 0.0;
    double avg_fill_price = 0.0;
    std::int32_t perm_id = 0;
    std::int32_t parent_id = 0;
    double last_fill_price = 0.0;
    std::int32_t client_id = 0;
    std::string why_held;
    double mkt_cap_price = 0.0;
};

// Message 4: an error or an information notice. `id` is a request id, an
// order id, or -1 for notices about the connection.
struct Notice {
    std::int32_t id = -1;
    std::int32_t code = 0;
    std::string message;
    std::string advanced_order_reject_json;
};

// Message 11 (only what identifies it).
struct Execution {
    std::int32_t req_id = 0;
    std::int32_t order_id = 0;
    std::string exec_id;
};

// Message 59 (only what identifies it).
struct CommissionReport {
    std::string exec_id;
};

// Message 61.
struct PositionRow {
    std::string account;
    Contract contract;
    double position = 0.0;
    double avg_cost = 0.0;
};

// Message 63.
struct AccountSummaryRow {
    std::string account;
    std::string tag;
    std::string value;
    std::string currency;
};

// Message 94. The unrealized figure exists from server version 129, the
// realized one from 135.
struct PnlUpdate {
    double daily_pnl = 0.0;
    std::optional<double> unrealized_pnl;
    std::optional<double> realized_pnl;
};

// One entry of message 79.
struct ContractDescription {
    Contract contract;
    std::vector<std::string> derivative_sec_types;
};

// Message 10 (the fields this client reads).
struct ContractDetails {
    Contract contract;
    std::string market_name;
    double min_tick = 0.0;
    std::string long_name;
    // The ';'-separated trading hours split into periods; empty optional when
    // the gateway sent no text at all.
    std::optional<std::vector<std::string>> trading_hours;
};

struct PositionsEnd {};
struct OpenOrdersEnd {};
struct AccountSummaryEnd {};

using PositionItem = std::variant<PositionRow, PositionsEnd>;
using OpenOrderItem = std::variant<OpenOrder, OrderStatus, Notice, OpenOrdersEnd>;
using AccountSummaryItem = std::variant<AccountSummaryRow, AccountSummaryEnd>;
using OrderUpdate = std::variant<OrderStatus, Notice, OpenOrder, Execution, CommissionReport>;
using CancelReply = std::variant<OrderStatus, Notice>;

}  // namespace tws
