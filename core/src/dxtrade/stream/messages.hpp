#pragma once
// Typed DXtrade stream messages: one WsMessage per envelope of a frame.

#include "domain/events.hpp"
#include "domain/records.hpp"
#include "dxtrade/stream/wire.hpp"

#include <string>
#include <variant>
#include <vector>

namespace tolvane::dxtrade {

// One envelope as read from a frame part. accountId and body are JSON null
// when the part has no such key.
struct WsEnvelope {
    std::string type;
    Json accountId;
    Json body;
};

namespace msg {

struct Accounts {
    std::optional<DxTradeAccount> current_account;
    std::vector<DxTradeAccount> available_accounts;
    bool operator==(const Accounts&) const = default;
};
struct AccountSwitched {
    std::string account_id;
    bool operator==(const AccountSwitched&) const = default;
};
struct AccountMetricsUpdate {
    AccountMetrics metrics;
    std::string account_id;
    bool operator==(const AccountMetricsUpdate&) const = default;
};
struct Orders {
    std::string account_id;
    std::vector<Order> orders;
    bool operator==(const Orders&) const = default;
};
struct Positions {
    std::string account_id;
    std::vector<Position> positions;
    bool operator==(const Positions&) const = default;
};
struct Instruments {
    std::vector<Instrument> instruments;
    bool operator==(const Instruments&) const = default;
};
struct Quotes {
    std::vector<Quote> quotes;
    bool operator==(const Quotes&) const = default;
};
struct Trade {
    std::vector<Quote> quotes;
    bool operator==(const Trade&) const = default;
};
struct Summary {
    std::vector<Quote> quotes;  // always empty as decoded
    bool operator==(const Summary&) const = default;
};
struct ShortLocateDestinations {
    std::vector<std::string> destinations;
    bool operator==(const ShortLocateDestinations&) const = default;
};
struct ShortLocateUpdate {
    ShortLocateRequest request;
    bool operator==(const ShortLocateUpdate&) const = default;
};
struct ShortLocateOrders {
    std::vector<ShortLocateRequest> requests;
    bool operator==(const ShortLocateOrders&) const = default;
};
struct DefaultRoutes {
    RouteMap routes;
    bool operator==(const DefaultRoutes&) const = default;
};
struct UserSettings {
    SettingsMap settings;
    bool operator==(const UserSettings&) const = default;
};
struct Ladder {
    std::vector<LadderBookWire> books;
    bool operator==(const Ladder&) const = default;
};
struct TimeAndSale {
    std::vector<TimeAndSaleSymbolWire> groups;
    bool operator==(const TimeAndSale&) const = default;
};
struct OrderRejected {
    std::string code;
    std::string symbol;
    std::string reason;
    bool operator==(const OrderRejected&) const = default;
};
struct Unhandled {
    std::string message_type;
    Json body;  // exactly as received
    bool operator==(const Unhandled&) const = default;
};

}  // namespace msg

// The variant index of each alternative is fixed (0..17).
using WsMessage = std::variant<msg::Accounts, msg::AccountSwitched, msg::AccountMetricsUpdate, msg::Orders,
                               msg::Positions, msg::Instruments, msg::Quotes, msg::Trade, msg::Summary,
                               msg::ShortLocateDestinations, msg::ShortLocateUpdate, msg::ShortLocateOrders,
                               msg::DefaultRoutes, msg::UserSettings, msg::Ladder, msg::TimeAndSale,
                               msg::OrderRejected, msg::Unhandled>;

static_assert(std::variant_size_v<WsMessage> == 18);

// Never fails: whatever cannot be decoded becomes msg::Unhandled. Prints
// "[ws] ORDER REJECTED: ..." always, every other line only with the stream's
// debug switch on.
WsMessage decode_ws_message(WsEnvelope envelope);
// As above; `failure`, when given, receives the reader's reason for a body that
// could not be read (its message is Unhandled).
WsMessage decode_ws_message(WsEnvelope envelope, std::string* failure);

}  // namespace tolvane::dxtrade
