#pragma once
// JSON readers of the domain records and the pretty JSON of an order.
//
//   read_order_list(body)        ORDERS body: an array of orders ("a sequence" otherwise)
//   read_order_legs(v)           null -> nullopt; array -> legs; else "a sequence" error
//   read_position_key(v)         null -> nullopt; object/array -> key
//   read_account_metrics(v)      null -> nullopt; object/array -> metrics
//   read_position(v), read_instrument(v)   one record
//   read_instrument(text)        one instrument straight from a reply text (repeated
//                                declared keys and trailing characters fail)
//   order_pretty_json(order)     the order's 24 output keys, pretty, absent values null
//
// Kinds for use in other record tables: kind::OrderRecord, kind::OrderLegRecord,
// kind::PositionRecord, kind::PositionKeyRecord, kind::InstrumentRecord,
// kind::AccountMetricsRecord.

#include "domain/records.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::json {

namespace kind {
#define TOLVANE_RECORD_KIND(Name, T)                                \
    struct Name {                                                   \
        using type = T;                                             \
        static JsonResult<type> read(const Json& value);            \
        static JsonResult<type> read_text(JsonTextReader& reader);  \
    };
TOLVANE_RECORD_KIND(OrderRecord, Order)
TOLVANE_RECORD_KIND(OrderLegRecord, OrderLeg)
TOLVANE_RECORD_KIND(PositionRecord, Position)
TOLVANE_RECORD_KIND(PositionKeyRecord, PositionKey)
TOLVANE_RECORD_KIND(InstrumentRecord, Instrument)
TOLVANE_RECORD_KIND(AccountMetricsRecord, AccountMetrics)
#undef TOLVANE_RECORD_KIND
}  // namespace kind

JsonResult<std::vector<Order>> read_order_list(const Json& value);
JsonResult<std::optional<std::vector<OrderLeg>>> read_order_legs(const Json& value);
JsonResult<std::optional<PositionKey>> read_position_key(const Json& value);
JsonResult<std::optional<AccountMetrics>> read_account_metrics(const Json& value);
JsonResult<Position> read_position(const Json& value);
JsonResult<Instrument> read_instrument(const Json& value);
JsonResult<Instrument> read_instrument(JsonTextReader& reader);
// The whole text must be one instrument.
JsonResult<Instrument> read_instrument_text(std::string_view text);

OrderedJson order_to_json(const Order& order);
OrderedJson order_leg_to_json(const OrderLeg& leg);
std::string order_pretty_json(const Order& order);

}  // namespace tolvane::json
