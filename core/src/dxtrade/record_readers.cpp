/*
 * Describes each DXtrade domain record as a constant table that pairs a JSON key with a member
 * pointer and a value kind, and feeds those tables to the generic read_record and write_record.
 * The same table drives both directions, so a key renamed in a table changes what is read and, for
 * written fields, what order_to_json emits. Nested records reuse a table through Record kinds:
 * orders reuse the leg table through Legs, and positions reuse the key table. The exported
 * functions are thin wrappers that add a null-to-nullopt rule where a value may be absent.
 */
#include "dxtrade/record_readers.hpp"

namespace tolvane::dxtrade {
namespace {

using json::field;
using json::FieldSpec;
using json::Json;
using json::JsonResult;
using json::JsonTextReader;
using json::OrderedJson;
using json::read_record;
using json::RecordSpec;
using json::write_record;
using json::written_field;
using json::kind::Bool;
using json::kind::F64;
using json::kind::I32;
using json::kind::I64;
using json::kind::LenientFloat;
using json::kind::LenientText;
using json::kind::Raw;
using json::kind::Text;

// Every leg field is a written_field, so order_leg_to_json emits all eight keys in this order; the
// numeric ones use the LenientFloat kind.
constexpr FieldSpec<OrderLeg> leg_fields[] = {
    written_field<&OrderLeg::instrument, Text>("instrument"),
    written_field<&OrderLeg::positionEffect, Text>("positionEffect"),
    written_field<&OrderLeg::price, LenientFloat>("price"),
    written_field<&OrderLeg::legRatio, LenientFloat>("legRatio"),
    written_field<&OrderLeg::quantity, LenientFloat>("quantity"),
    written_field<&OrderLeg::filledQuantity, LenientFloat>("filledQuantity"),
    written_field<&OrderLeg::remainingQuantity, LenientFloat>("remainingQuantity"),
    written_field<&OrderLeg::averagePrice, LenientFloat>("averagePrice"),
};
constexpr RecordSpec<OrderLeg> leg_record{"OrderLeg", leg_fields};

using Legs = json::kind::ListOf<json::kind::Record<OrderLeg, leg_record>>;

// The written fields are the order's output keys, in output order.
constexpr FieldSpec<Order> order_fields[] = {
    written_field<&Order::account, Text>("account"),
    written_field<&Order::orderId, LenientText>("orderId"),
    written_field<&Order::orderCode, Text>("orderCode"),
    written_field<&Order::version, I64>("version"),
    written_field<&Order::clientOrderId, Text>("clientOrderId"),
    written_field<&Order::actionCode, Text>("actionCode"),
    written_field<&Order::legCount, I64>("legCount"),
    written_field<&Order::type, Text>("type"),
    written_field<&Order::instrument, Text>("instrument"),
    written_field<&Order::status, Text>("status"),
    written_field<&Order::finalStatus, Bool>("finalStatus"),
    written_field<&Order::side, Text>("side"),
    written_field<&Order::tif, Text>("tif"),
    written_field<&Order::legs, Legs>("legs"),
    written_field<&Order::issueTime, Text>("issueTime"),
    written_field<&Order::transactionTime, Text>("transactionTime"),
    written_field<&Order::orderChainId, LenientText>("orderChainId"),
    written_field<&Order::quantity, LenientFloat>("quantity"),
    written_field<&Order::limitPrice, LenientFloat>("limitPrice"),
    written_field<&Order::averagePrice, LenientFloat>("averagePrice"),
    written_field<&Order::filledQuantity, LenientFloat>("filledQuantity"),
    written_field<&Order::remainingQuantity, LenientFloat>("remainingQuantity"),
    written_field<&Order::rejectReason, Text>("rejectReason"),
    written_field<&Order::timeInForce, Text>("timeInForce"),
    field<&Order::instruments, Raw>("instruments"),
    field<&Order::createdTime, I64>("createdTime"),
    field<&Order::modifiedTime, I64>("modifiedTime"),
    field<&Order::lastFillTime, I64>("lastFillTime"),
};
// Only the written_field entries reach order_to_json. The four trailing field entries are read but
// never written: instruments is kept as raw JSON, and the three times are I64.
constexpr RecordSpec<Order> order_record{"Order", order_fields};

// The instrument id uses LenientText, like the order and chain ids above.
constexpr FieldSpec<PositionKey> position_key_fields[] = {
    field<&PositionKey::instrumentId, LenientText>("instrumentId"),
    field<&PositionKey::positionCode, Text>("positionCode"),
};
constexpr RecordSpec<PositionKey> position_key_record{"PositionKey", position_key_fields};

// Position has only plain field entries, and this file writes no positions. takeProfit and
// stopLoss stay as raw JSON, and positionKey is read as a nested record through
// position_key_record.
constexpr FieldSpec<Position> position_fields[] = {
    field<&Position::uid, Text>("uid"),
    field<&Position::accountId, Text>("accountId"),
    field<&Position::positionKey, json::kind::Record<PositionKey, position_key_record>>("positionKey"),
    field<&Position::quantity, F64>("quantity"),
    field<&Position::cost, F64>("cost"),
    field<&Position::costBasis, F64>("costBasis"),
    field<&Position::openCost, F64>("openCost"),
    field<&Position::marginRate, F64>("marginRate"),
    field<&Position::time, I64>("time"),
    field<&Position::modifiedTime, I64>("modifiedTime"),
    field<&Position::userLogin, Text>("userLogin"),
    field<&Position::takeProfit, Raw>("takeProfit"),
    field<&Position::stopLoss, Raw>("stopLoss"),
    field<&Position::symbol, Text>("symbol"),
};
constexpr RecordSpec<Position> position_record{"Position", position_fields};

constexpr FieldSpec<Instrument> instrument_fields[] = {
    field<&Instrument::id, LenientText>("id"),
    field<&Instrument::symbol, Text>("symbol"),
    field<&Instrument::description, Text>("description"),
    field<&Instrument::type, Text>("type"),
    field<&Instrument::subtype, Text>("subtype"),
    field<&Instrument::currency, Text>("currency"),
    field<&Instrument::currencyPrecision, I32>("currencyPrecision"),
    field<&Instrument::precision, I32>("precision"),
    field<&Instrument::pipsSize, F64>("pipsSize"),
    field<&Instrument::quantityIncrement, F64>("quantityIncrement"),
    field<&Instrument::quantityPrecision, I32>("quantityPrecision"),
    field<&Instrument::priceIncrement, F64>("priceIncrement"),
    field<&Instrument::lotSize, F64>("lotSize"),
    field<&Instrument::multiplier, F64>("multiplier"),
    field<&Instrument::open, Bool>("open"),
    field<&Instrument::tradingHours, Text>("tradingHours"),
    field<&Instrument::additionalFields, json::kind::TextMap>("additionalFields"),
};
constexpr RecordSpec<Instrument> instrument_record{"Instrument", instrument_fields};

constexpr FieldSpec<AccountMetrics> metrics_fields[] = {
    field<&AccountMetrics::availableFunds, F64>("availableFunds"),
    field<&AccountMetrics::openPl, F64>("openPl"),
    field<&AccountMetrics::equity, F64>("equity"),
    field<&AccountMetrics::initialMargin, F64>("initialMargin"),
    field<&AccountMetrics::maintenanceMargin, F64>("maintenanceMargin"),
    field<&AccountMetrics::netLiquidation, F64>("netLiquidation"),
    field<&AccountMetrics::cashWithoutLoan, F64>("cashWithoutLoan"),
    field<&AccountMetrics::stockBuyingPower, F64>("stockBuyingPower"),
    field<&AccountMetrics::settledFunds, F64>("settledFunds"),
    field<&AccountMetrics::dayClosedPl, F64>("dayClosedPl"),
    field<&AccountMetrics::dayNetPl, F64>("dayNetPl"),
    field<&AccountMetrics::dayOpenPl, F64>("dayOpenPl"),
};
// Used only by read_account_metrics and AccountMetricsRecord, so metrics have no writer here.
constexpr RecordSpec<AccountMetrics> metrics_record{"AccountMetrics", metrics_fields};

// Wraps read_record with the null-to-nullopt rule. A JSON null gives an empty optional, any other
// value goes through the table, and a table error is passed up unchanged.
template <class T>
JsonResult<std::optional<T>> optional_record(const Json& value, const RecordSpec<T>& table) {
    if (value.is_null()) return std::optional<T>{};
    auto record = read_record(value, table);
    if (!record) return std::unexpected(std::move(record.error()));
    return std::optional<T>{std::move(*record)};
}

}  // namespace

// Defines the two static readers that the header's TOLVANE_RECORD_KIND declares for each kind. One
// reads from a parsed value and one from a streaming text reader, and both are bound to the
// matching table, so other record tables can name these kinds to nest the records.
#define TOLVANE_RECORD_KIND_BODY(Name, table)                                                        \
    JsonResult<Name::type> Name::read(const Json& value) { return read_record(value, table); }       \
    JsonResult<Name::type> Name::read_text(JsonTextReader& reader) { return read_record(reader, table); }
TOLVANE_RECORD_KIND_BODY(OrderRecord, order_record)
TOLVANE_RECORD_KIND_BODY(OrderLegRecord, leg_record)
TOLVANE_RECORD_KIND_BODY(PositionRecord, position_record)
TOLVANE_RECORD_KIND_BODY(PositionKeyRecord, position_key_record)
TOLVANE_RECORD_KIND_BODY(InstrumentRecord, instrument_record)
TOLVANE_RECORD_KIND_BODY(AccountMetricsRecord, metrics_record)
#undef TOLVANE_RECORD_KIND_BODY

JsonResult<std::vector<Order>> read_order_list(const Json& value) {
    // Each element is read through the full order table, with its legs read through the leg table.
    return json::kind::ListOf<json::kind::Record<Order, order_record>>::read(value);
}

// Repeats optional_record's null rule by hand because legs are a list kind rather than a
// RecordSpec. Legs is the same alias the order table uses, so legs read here and legs read inside
// an order follow one table.
JsonResult<std::optional<std::vector<OrderLeg>>> read_order_legs(const Json& value) {
    if (value.is_null()) return std::optional<std::vector<OrderLeg>>{};
    auto legs = Legs::read(value);
    if (!legs) return std::unexpected(std::move(legs.error()));
    return std::optional<std::vector<OrderLeg>>{std::move(*legs)};
}

// A null positionKey gives an empty optional and no error, so callers can tell a missing key from
// a malformed one.
JsonResult<std::optional<PositionKey>> read_position_key(const Json& value) {
    return optional_record(value, position_key_record);
}

JsonResult<std::optional<AccountMetrics>> read_account_metrics(const Json& value) {
    return optional_record(value, metrics_record);
}

// Unlike the key and metrics readers, a null here goes straight to read_record and is not turned
// into nullopt.
JsonResult<Position> read_position(const Json& value) {
    return read_record(value, position_record);
}

JsonResult<Instrument> read_instrument(const Json& value) {
    return read_record(value, instrument_record);
}

// Reads through a JsonTextReader instead of a parsed Json value, with the same table.
JsonResult<Instrument> read_instrument(JsonTextReader& reader) {
    return read_record(reader, instrument_record);
}

// Parses straight from the reply text with the same instrument table, so every instrument reader
// agrees on keys and kinds.
JsonResult<Instrument> read_instrument_text(std::string_view text) {
    return json::read_record_from_text(text, instrument_record);
}

// Writes all eight leg keys from leg_fields in table order.
OrderedJson order_leg_to_json(const OrderLeg& leg) { return write_record(leg, leg_record); }

// Legs inside the order go through the same leg table as order_leg_to_json, so both outputs agree
// on leg keys.
OrderedJson order_to_json(const Order& order) { return write_record(order, order_record); }

}  // namespace tolvane::dxtrade
