#pragma once
// DXtrade's JSON readers of the domain records, and the order's JSON writer.
//
//   read_order_list(body)        ORDERS body: an array of orders ("a sequence" otherwise)
//   read_order_legs(v)           null -> nullopt; array -> legs; else "a sequence" error
//   read_position_key(v)         null -> nullopt; object/array -> key
//   read_account_metrics(v)      null -> nullopt; object/array -> metrics
//   read_position(v), read_instrument(v)   one record
//   read_instrument(text)        one instrument straight from a reply text (repeated
//                                declared keys and trailing characters fail)
//   order_to_json(order)         the order's 24 output keys in order, absent values null
//
// Kinds for use in other record tables: OrderRecord, OrderLegRecord,
// PositionRecord, PositionKeyRecord, InstrumentRecord, AccountMetricsRecord.

#include "domain/records.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::dxtrade {

#define TOLVANE_RECORD_KIND(Name, T)                                         \
    struct Name {                                                            \
        using type = T;                                                      \
        static json::JsonResult<type> read(const json::Json& value);         \
        static json::JsonResult<type> read_text(json::JsonTextReader& reader); \
    };
TOLVANE_RECORD_KIND(OrderRecord, Order)
TOLVANE_RECORD_KIND(OrderLegRecord, OrderLeg)
TOLVANE_RECORD_KIND(PositionRecord, Position)
TOLVANE_RECORD_KIND(PositionKeyRecord, PositionKey)
TOLVANE_RECORD_KIND(InstrumentRecord, Instrument)
TOLVANE_RECORD_KIND(AccountMetricsRecord, AccountMetrics)
#undef TOLVANE_RECORD_KIND

json::JsonResult<std::vector<Order>> read_order_list(const json::Json& value);
json::JsonResult<std::optional<std::vector<OrderLeg>>> read_order_legs(const json::Json& value);
json::JsonResult<std::optional<PositionKey>> read_position_key(const json::Json& value);
json::JsonResult<std::optional<AccountMetrics>> read_account_metrics(const json::Json& value);
json::JsonResult<Position> read_position(const json::Json& value);
json::JsonResult<Instrument> read_instrument(const json::Json& value);
json::JsonResult<Instrument> read_instrument(json::JsonTextReader& reader);
// The whole text must be one instrument.
json::JsonResult<Instrument> read_instrument_text(std::string_view text);

// The output keys come from the same field tables as the readers.
json::OrderedJson order_to_json(const Order& order);
json::OrderedJson order_leg_to_json(const OrderLeg& leg);

}  // namespace tolvane::dxtrade
