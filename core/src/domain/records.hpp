/*
 * Declares the plain value records that the broker code fills: orders with their legs, positions,
 * instruments, account metrics and info, quotes, short-locate requests and symbol suggestions.
 * Most members are optional, so a field the server left out stays distinct from a zero or empty
 * one. Each record compares member by member through a defaulted ==. JSON fragments kept unparsed
 * sit in JsonValue, which holds the Json behind a pointer so that the records can be compared and
 * copied like the others.
 */
#pragma once
// Broker-neutral domain records. Members of the JSON-form records keep the
// server's JSON key names and their order is the JSON field order.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane {

using Json = nlohmann::json;

// A JSON value kept as the server sent it. Only its holder is declared here,
// so that the records do not bring the JSON library into every unit that
// names them; json/parse.hpp gives the full Json type for looking inside.
class JsonValue {
public:
    // Allocates a null Json, so a fresh holder's get already returns null.
    JsonValue();
    // Left implicit so that a Json can be assigned straight into an optional<JsonValue> member
    // such as Order::instruments.
    JsonValue(Json value);  // NOLINT: a Json converts implicitly
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    // The reference points into this holder, or for a moved-from one to a shared static null. It
    // lasts only until the holder is reassigned or destroyed.
    const Json& get() const;  // null for a moved-from holder

    // Both overloads compare the held Json values, so records with JsonValue members compare by
    // content, not by pointer.
    friend bool operator==(const JsonValue& a, const JsonValue& b);
    friend bool operator==(const JsonValue& a, const Json& b);

private:
    // Held behind unique_ptr so that only the defining unit needs the full Json type. A defaulted
    // move leaves the source's pointer null.
    std::unique_ptr<Json> value_;
};

struct OrderLeg {
    std::optional<std::string> instrument;
    std::optional<std::string> positionEffect;
    std::optional<double> price;
    std::optional<double> legRatio;
    std::optional<double> quantity;
    std::optional<double> filledQuantity;
    std::optional<double> remainingQuantity;
    std::optional<double> averagePrice;
    bool operator==(const OrderLeg&) const = default;
};

struct Order {
    std::optional<std::string> account;
    std::optional<std::string> orderId;
    std::optional<std::string> orderCode;
    std::optional<std::int64_t> version;
    std::optional<std::string> clientOrderId;
    std::optional<std::string> actionCode;
    std::optional<std::int64_t> legCount;
    std::optional<std::string> type;
    std::optional<std::string> instrument;
    std::optional<std::string> status;
    std::optional<bool> finalStatus;
    std::optional<std::string> side;
    std::optional<std::string> tif;
    std::optional<std::vector<OrderLeg>> legs;
    std::optional<std::string> issueTime;
    std::optional<std::string> transactionTime;
    std::optional<std::string> orderChainId;
    std::optional<double> quantity;
    std::optional<double> limitPrice;
    std::optional<double> averagePrice;
    std::optional<double> filledQuantity;
    std::optional<double> remainingQuantity;
    std::optional<std::string> rejectReason;
    std::optional<std::string> timeInForce;
    // Kept as raw JSON; its shape is not read into typed records.
    std::optional<JsonValue> instruments;
    std::optional<std::int64_t> createdTime;
    std::optional<std::int64_t> modifiedTime;
    std::optional<std::int64_t> lastFillTime;
    bool operator==(const Order&) const = default;
};

struct PositionKey {
    std::optional<std::string> instrumentId;
    std::optional<std::string> positionCode;
    bool operator==(const PositionKey&) const = default;
};

struct Position {
    std::optional<std::string> uid;
    std::optional<std::string> accountId;
    std::optional<PositionKey> positionKey;
    std::optional<double> quantity;
    std::optional<double> cost;
    std::optional<double> costBasis;
    std::optional<double> openCost;
    std::optional<double> marginRate;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> modifiedTime;
    std::optional<std::string> userLogin;
    // takeProfit and stopLoss also stay as raw JSON, and position equality compares them by
    // content.
    std::optional<JsonValue> takeProfit;
    std::optional<JsonValue> stopLoss;
    std::optional<std::string> symbol;
    bool operator==(const Position&) const = default;
};

struct Instrument {
    std::optional<std::string> id;
    std::optional<std::string> symbol;
    std::optional<std::string> description;
    std::optional<std::string> type;
    std::optional<std::string> subtype;
    std::optional<std::string> currency;
    std::optional<std::int32_t> currencyPrecision;
    std::optional<std::int32_t> precision;
    std::optional<double> pipsSize;
    std::optional<double> quantityIncrement;
    std::optional<std::int32_t> quantityPrecision;
    std::optional<double> priceIncrement;
    std::optional<double> lotSize;
    std::optional<double> multiplier;
    std::optional<bool> open;
    std::optional<std::string> tradingHours;
    // unordered_map equality ignores element order, so two instruments with the same extra fields
    // in a different order still compare equal.
    std::optional<std::unordered_map<std::string, std::string>> additionalFields;
    bool operator==(const Instrument&) const = default;
};

struct AccountMetrics {
    std::optional<double> availableFunds;
    std::optional<double> openPl;
    std::optional<double> equity;
    std::optional<double> initialMargin;
    std::optional<double> maintenanceMargin;
    std::optional<double> netLiquidation;
    std::optional<double> cashWithoutLoan;
    std::optional<double> stockBuyingPower;
    std::optional<double> settledFunds;
    std::optional<double> dayClosedPl;
    std::optional<double> dayNetPl;
    std::optional<double> dayOpenPl;
    bool operator==(const AccountMetrics&) const = default;
};

struct AccountInfo {
    // Not optional, because the state code matches and switches accounts by this id and treats it
    // as always present.
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> cash_type;
    std::optional<std::vector<std::string>> trade_asset_types;
    std::optional<std::string> currency;
    std::optional<bool> paper;
    bool operator==(const AccountInfo&) const = default;
};

struct Quote {
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> last;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> volume;
    // The key of BrokerState::quotes. A price update with an empty symbol is stored under the
    // empty key.
    std::string symbol;
    bool operator==(const Quote&) const = default;
};

enum class ShortLocateStatus { Pending, Quoted, Accepted, Declined, Expired, Failed };

std::string_view short_locate_status_text(ShortLocateStatus status);

// The offer of a short-locate request: present as a whole or not at all.
struct ShortLocateOffer {
    // These zero defaults matter only for a default-built offer; a request holds its offer in an
    // optional, so an offer is present as a whole or not at all.
    std::int64_t quantity = 0;
    double price = 0;
    double total_cost = 0;
    std::string expires_at;
    bool operator==(const ShortLocateOffer&) const = default;
};

struct ShortLocateRequest {
    std::string id;
    std::string symbol;
    std::string destination;
    // A default-built request is Pending until an update sets another status.
    ShortLocateStatus status = ShortLocateStatus::Pending;
    std::int64_t requested_quantity = 0;
    std::string created_at;
    std::optional<ShortLocateOffer> offer;
    bool operator==(const ShortLocateRequest&) const = default;
};

// One result of Broker::search_symbols.
struct SymbolSuggestion {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> type;
    std::optional<std::string> exchange;
    std::optional<double> tick_size;
    bool operator==(const SymbolSuggestion&) const = default;
};

}  // namespace tolvane
