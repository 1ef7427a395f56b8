/*
 * Declares the plain records that the DXtrade stream bodies are read into, and one reader function
 * for each record or list of records. Each reader takes a const Json and returns a WireResult,
 * which holds either the record or a WireError. Fields held in std::optional can be empty. Plain
 * fields always hold a value, and on a default-built record that value is zero or empty. Records
 * that define a defaulted operator== compare every member, so an empty optional never equals a
 * present one.
 */
#pragma once
// Wire records of the DXtrade stream bodies, and their readers. Every record
// reads from an object by key or from an array by position (declared order);
// kinds are strict, and one bad field fails the whole body.

#include "domain/events.hpp"
#include "domain/records.hpp"
#include "json/json_error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::dxtrade {

// A reading error of the JSON reader ("missing field `id`", ...).
using WireError = json::JsonError;

// The result type that every reader below returns, carrying either the read record or a WireError.
template <class T>
using WireResult = json::JsonResult<T>;

// One account entry of the accounts body; only id is required to be present, as any JSON kind.
struct DxTradeAccount {
    // Kept as a whole JSON value, so equality compares it as JSON: an id of 1 and an id of "1"
    // make different accounts.
    Json id;  // any JSON value, null included
    std::optional<std::string> accountCode;
    std::optional<bool> paperMoney;
    std::optional<std::string> cashType;
    std::optional<std::vector<std::string>> tradeAssetTypes;
    std::optional<std::string> currency;
    bool operator==(const DxTradeAccount&) const = default;
};

// The current account may be empty while availableAccounts still lists accounts; the list itself
// may also be empty.
struct AccountsBody {
    std::optional<DxTradeAccount> currentAccount;
    std::vector<DxTradeAccount> availableAccounts;
    bool operator==(const AccountsBody&) const = default;
};

// Holds the domain AccountMetrics directly rather than a wire record, and has no equality
// operator.
struct AccountMetricsBody {
    std::optional<AccountMetrics> allMetrics;
};

// A quote entry in which every field may be missing, the symbol included.
struct QuoteWire {
    std::optional<std::string> symbol;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> markPrice;
    std::optional<std::int64_t> date;
};

struct TradeWire {
    std::optional<std::string> symbol;
    std::optional<double> last;
    std::optional<std::int64_t> volume;
    std::optional<std::int64_t> quantity;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> lastDirection;
};

struct SummaryWire {
    std::optional<std::string> symbol;
    std::optional<double> dayHigh;
    std::optional<double> dayLow;
    std::optional<double> dayOpen;
    std::optional<double> dayClosePrice;
    std::optional<double> prevDayClose;
    std::optional<std::int64_t> openInterest;
    std::optional<std::int64_t> quantity;
};

// Both strings are required members here, unlike the optional ones of the quote and trade records.
struct LadderSymbolWire {
    std::string symbol;
    std::string modelFilter;
    bool operator==(const LadderSymbolWire&) const = default;
};

struct LadderExchangeWire {
    std::string exchangeCode;
    std::int64_t size = 0;
    bool operator==(const LadderExchangeWire&) const = default;
};

// One price level of a book; marketMakerTOs splits the level's size by exchange code.
struct LadderLevelWire {
    double price = 0;
    std::int64_t size = 0;
    std::vector<LadderExchangeWire> marketMakerTOs;
    bool operator==(const LadderLevelWire&) const = default;
};

// One book per symbol, holding its bid and ask levels as two separate lists.
struct LadderBookWire {
    LadderSymbolWire orderBookSymbol;
    std::vector<LadderLevelWire> bids;
    std::vector<LadderLevelWire> asks;
    bool operator==(const LadderBookWire&) const = default;
};

// Time, price and size always hold a value; only the exchange code and type may be absent.
struct TimeAndSaleEntryWire {
    std::int64_t time = 0;
    std::optional<std::string> exchangeCode;
    double price = 0;
    std::int64_t size = 0;
    std::optional<std::string> type;
    bool operator==(const TimeAndSaleEntryWire&) const = default;
};

struct TimeAndSaleSymbolWire {
    std::string symbol;
    std::vector<TimeAndSaleEntryWire> list;
    bool operator==(const TimeAndSaleSymbolWire&) const = default;
};

struct ShortLocateDestinationsBody {
    std::vector<std::string> destinationCodes;
};

// Every field but rejectReason is a required plain member, so its zero defaults only show on a
// record that was not read.
struct ShortLocateOrderWire {
    std::int64_t orderId = 0;
    std::string accountId;
    std::string accountCode;
    std::int64_t createdTime = 0;
    std::string state;
    std::string symbol;
    std::int64_t requestedQuantity = 0;
    std::int64_t offerQuantity = 0;
    std::int64_t filledQuantity = 0;
    double offerPrice = 0;
    double fillPrice = 0;
    double totalPrice = 0;
    std::string provider;
    std::int64_t expiresIn = 0;
    std::optional<std::string> rejectReason;
};

// Every field is optional; expiresAt, a string, and expirationTime, an integer, are separate
// fields and may both be present.
struct ShortLocateUpdateBody {
    std::optional<std::string> id;
    std::optional<std::string> requestId;
    std::optional<std::string> symbol;
    std::optional<std::int64_t> requestedQuantity;
    std::optional<std::int64_t> quantity;
    std::optional<std::string> destination;
    std::optional<std::string> status;
    std::optional<std::int64_t> availableQuantity;
    std::optional<double> rate;
    std::optional<double> ratePerShare;
    std::optional<double> totalCost;
    std::optional<std::string> expiresAt;
    std::optional<std::int64_t> expirationTime;
    std::optional<std::int64_t> createdTime;
    std::optional<std::string> message;
};

struct UserSettingsBody {
    SettingsMap settings;
};

struct DefaultRoutesBody {
    RouteMap defaultRoutes;
};

// Record readers. Each takes a parsed JSON value (read, not consumed).
WireResult<DxTradeAccount> visit_dx_trade_account(const Json& value);
WireResult<std::vector<DxTradeAccount>> read_dx_accounts(const Json& value);
// Body readers return one record for the whole body, while the readers that return vectors give
// one element per entry of a list.
WireResult<AccountsBody> read_accounts_body(const Json& value);
WireResult<AccountMetricsBody> read_account_metrics_body(const Json& value);
WireResult<std::vector<QuoteWire>> read_quote_wires(const Json& value);
WireResult<std::vector<TradeWire>> read_trade_wires(const Json& value);
WireResult<std::vector<SummaryWire>> read_summary_wires(const Json& value);
WireResult<LadderSymbolWire> visit_ladder_symbol(const Json& value);
WireResult<std::vector<LadderExchangeWire>> read_ladder_exchanges(const Json& value);
WireResult<std::vector<LadderLevelWire>> read_ladder_levels(const Json& value);
WireResult<std::vector<LadderBookWire>> read_ladder_books(const Json& value);
WireResult<std::vector<TimeAndSaleEntryWire>> read_time_and_sale_entries(const Json& value);
WireResult<std::vector<TimeAndSaleSymbolWire>> read_time_and_sale_groups(const Json& value);
WireResult<ShortLocateDestinationsBody> read_short_locate_destinations_body(const Json& value);
WireResult<std::vector<ShortLocateOrderWire>> read_short_locate_order_wires(const Json& value);
WireResult<ShortLocateUpdateBody> read_short_locate_update_body(const Json& value);
WireResult<UserSettingsBody> read_user_settings_body(const Json& value);
WireResult<DefaultRoutesBody> read_default_routes_body(const Json& value);

// "missing field `price`".
WireError missing_price_error();

}  // namespace tolvane::dxtrade
