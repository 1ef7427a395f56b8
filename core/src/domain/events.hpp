/*
 * Declares the plain records that backend events carry and the ladder types they share. Each
 * record defines a defaulted ==, so whole events compare field by field, and the static_assert
 * holds BrokerEvent at 15 alternatives.
 */
#pragma once
// BrokerEvent: what a backend reports. The variant index of each alternative is
// its public event number (0..14), printed by probe-history.

#include "domain/records.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tolvane {

// One exchange's size within a ladder level; the same shape also serves as LadderMarketMaker.
struct LadderExchange {
    std::string exchange_code;
    std::int64_t size = 0;
    bool operator==(const LadderExchange&) const = default;
};

using LadderMarketMaker = LadderExchange;

// A ladder price level with its size, broken down per exchange in market_makers.
struct LadderLevel {
    double price = 0;
    std::int64_t size = 0;
    std::vector<LadderExchange> market_makers;
    bool operator==(const LadderLevel&) const = default;
};

using RouteMap = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;
using SettingsMap = std::unordered_map<std::string, std::string>;

namespace event {

// The account list, with current as an optional that may be empty even when accounts is not.
struct Accounts {
    std::vector<AccountInfo> accounts;
    std::optional<AccountInfo> current;
    bool operator==(const Accounts&) const = default;
};
struct AccountSwitched {
    std::string account_id;
    bool operator==(const AccountSwitched&) const = default;
};
struct MetricsUpdate {
    AccountMetrics metrics;
    std::string account_id;
    bool operator==(const MetricsUpdate&) const = default;
};
// Orders and Positions carry the account id alongside their list.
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
// PriceUpdate wraps a single Quote, so each quote arrives as its own event.
struct PriceUpdate {
    Quote quote;
    bool operator==(const PriceUpdate&) const = default;
};
struct ShortLocateDestinations {
    std::vector<std::string> destinations;
    bool operator==(const ShortLocateDestinations&) const = default;
};
struct ShortLocateUpdate {
    ShortLocateRequest request;
    bool operator==(const ShortLocateUpdate&) const = default;
};
struct OrderRejection {
    std::string code;
    std::string symbol;
    std::string reason;
    bool operator==(const OrderRejection&) const = default;
};
// A depth snapshot for one symbol, with bids and asks as lists of LadderLevel.
struct Ladder {
    std::string symbol;
    std::vector<LadderLevel> bids;
    std::vector<LadderLevel> asks;
    bool operator==(const Ladder&) const = default;
};
struct TimeAndSale {
    std::string symbol;
    std::string exchange_code;
    std::int64_t time = 0;
    double price = 0;
    std::int64_t size = 0;
    bool operator==(const TimeAndSale&) const = default;
};
// Routes are keyed through two levels of strings and end in a string value.
struct DefaultRoutes {
    RouteMap routes;
    bool operator==(const DefaultRoutes&) const = default;
};
struct UserSettings {
    SettingsMap settings;
    bool operator==(const UserSettings&) const = default;
};
// Idle carries no data, so any two Idle events compare equal.
struct Idle {
    bool operator==(const Idle&) const = default;
};

}  // namespace event

using BrokerEvent = std::variant<event::Accounts, event::AccountSwitched, event::MetricsUpdate, event::Orders,
                                 event::Positions, event::Instruments, event::PriceUpdate,
                                 event::ShortLocateDestinations, event::ShortLocateUpdate, event::OrderRejection,
                                 event::Ladder, event::TimeAndSale, event::DefaultRoutes, event::UserSettings,
                                 event::Idle>;

// Inserting an alternative anywhere but the end would renumber every later event; this count check
// catches additions and removals, but not reorderings.
static_assert(std::variant_size_v<BrokerEvent> == 15);

}  // namespace tolvane
