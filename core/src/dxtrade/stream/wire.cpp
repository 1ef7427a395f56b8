/*
 * Declares as constant tables how each DXtrade stream body and its nested records are read from
 * JSON, then exposes one reader per shape. Each FieldSpec binds a member to a JSON key, a kind
 * and, optionally, a presence. A RecordSpec pairs a record's name with its fields, and ListOf and
 * Record nest these so one call reads a whole list of records. Every reader returns a WireResult:
 * either the value or the reading error that the decoders hand to `failed`.
 */
#include "dxtrade/stream/wire.hpp"

#include "dxtrade/record_readers.hpp"
#include "json/reader.hpp"

namespace tolvane::dxtrade {
namespace {

using json::field;
using json::FieldSpec;
using json::Presence;
using json::RecordSpec;
using json::kind::Bool;
using json::kind::F64;
using json::kind::I64;
using json::kind::ListOf;
using json::kind::Raw;
using json::kind::Record;
using json::kind::Text;

// Short names keep the tables readable. A field given no presence argument takes `field`'s own
// default instead.
constexpr Presence Required = Presence::Required;
constexpr Presence Defaulted = Presence::Defaulted;

// Accounts.

constexpr FieldSpec<DxTradeAccount> account_fields[] = {
    field<&DxTradeAccount::id, Raw>("id", Required),
    field<&DxTradeAccount::accountCode, Text>("accountCode"),
    field<&DxTradeAccount::paperMoney, Bool>("paperMoney"),
    field<&DxTradeAccount::cashType, Text>("cashType"),
    field<&DxTradeAccount::tradeAssetTypes, ListOf<Text>>("tradeAssetTypes"),
    field<&DxTradeAccount::currency, Text>("currency"),
};
// `id` is the only key an account must have. It is kept as a raw JSON value and only becomes text
// in `account_info_from_wire`.
constexpr RecordSpec<DxTradeAccount> account_record{"DxTradeAccount", account_fields};
using AccountList = ListOf<Record<DxTradeAccount, account_record>>;

// `currentAccount` uses OptionalPositioned, unlike every other field here. `availableAccounts` is
// Defaulted, so a missing key takes its default.
constexpr FieldSpec<AccountsBody> accounts_fields[] = {
    field<&AccountsBody::currentAccount, Record<DxTradeAccount, account_record>>("currentAccount",
                                                                                 Presence::OptionalPositioned),
    field<&AccountsBody::availableAccounts, AccountList>("availableAccounts", Defaulted),
};
constexpr RecordSpec<AccountsBody> accounts_record{"AccountsBody", accounts_fields};

// `allMetrics` is read through the AccountMetricsRecord kind instead of a table in this file.
constexpr FieldSpec<AccountMetricsBody> metrics_body_fields[] = {
    field<&AccountMetricsBody::allMetrics, AccountMetricsRecord>("allMetrics"),
};
constexpr RecordSpec<AccountMetricsBody> metrics_body_record{"AccountMetricsBody", metrics_body_fields};

// `settings` is Required, so a body without it fails to read. Its value is read as a map of text.
constexpr FieldSpec<UserSettingsBody> settings_fields[] = {
    field<&UserSettingsBody::settings, json::kind::TextMap>("settings", Required),
};
constexpr RecordSpec<UserSettingsBody> settings_record{"UserSettingsBody", settings_fields};

// `defaultRoutes` is Required and read as a nested text map, one level deeper than settings.
constexpr FieldSpec<DefaultRoutesBody> routes_fields[] = {
    field<&DefaultRoutesBody::defaultRoutes, json::kind::NestedTextMap>("defaultRoutes", Required),
};
constexpr RecordSpec<DefaultRoutesBody> routes_record{"DefaultRoutesBody", routes_fields};

// Market data.

constexpr FieldSpec<QuoteWire> quote_fields[] = {
    field<&QuoteWire::symbol, Text>("symbol"),       field<&QuoteWire::bid, F64>("bid"),
    field<&QuoteWire::ask, F64>("ask"),              field<&QuoteWire::markPrice, F64>("markPrice"),
    field<&QuoteWire::date, I64>("date"),
};
// No quote key has a presence argument. A quote without a symbol can still read, and the quote
// decoder then drops it.
constexpr RecordSpec<QuoteWire> quote_record{"QuoteWire", quote_fields};

// Trade keys also have no presence argument. The trade decoder likewise drops trades without a
// symbol.
constexpr FieldSpec<TradeWire> trade_fields[] = {
    field<&TradeWire::symbol, Text>("symbol"),     field<&TradeWire::last, F64>("last"),
    field<&TradeWire::volume, I64>("volume"),      field<&TradeWire::quantity, I64>("quantity"),
    field<&TradeWire::time, I64>("time"),          field<&TradeWire::lastDirection, I64>("lastDirection"),
};
constexpr RecordSpec<TradeWire> trade_record{"TradeWire", trade_fields};

// Summary keys carry no presence argument, so only a value of the wrong kind can fail the read.
constexpr FieldSpec<SummaryWire> summary_fields[] = {
    field<&SummaryWire::symbol, Text>("symbol"),
    field<&SummaryWire::dayHigh, F64>("dayHigh"),
    field<&SummaryWire::dayLow, F64>("dayLow"),
    field<&SummaryWire::dayOpen, F64>("dayOpen"),
    field<&SummaryWire::dayClosePrice, F64>("dayClosePrice"),
    field<&SummaryWire::prevDayClose, F64>("prevDayClose"),
    field<&SummaryWire::openInterest, I64>("openInterest"),
    field<&SummaryWire::quantity, I64>("quantity"),
};
constexpr RecordSpec<SummaryWire> summary_record{"SummaryWire", summary_fields};

// Both keys are Required. `modelFilter` is what `next_ladder_event` compares against "ORDER".
constexpr FieldSpec<LadderSymbolWire> ladder_symbol_fields[] = {
    field<&LadderSymbolWire::symbol, Text>("symbol", Required),
    field<&LadderSymbolWire::modelFilter, Text>("modelFilter", Required),
};
constexpr RecordSpec<LadderSymbolWire> ladder_symbol_record{"LadderSymbolWire", ladder_symbol_fields};

// A market maker needs its exchange code; `size` is Defaulted.
constexpr FieldSpec<LadderExchangeWire> ladder_exchange_fields[] = {
    field<&LadderExchangeWire::exchangeCode, Text>("exchangeCode", Required),
    field<&LadderExchangeWire::size, I64>("size", Defaulted),
};
constexpr RecordSpec<LadderExchangeWire> ladder_exchange_record{"LadderExchangeWire", ladder_exchange_fields};
using LadderExchanges = ListOf<Record<LadderExchangeWire, ladder_exchange_record>>;

// `price` and `size` are Required for every level. The market maker list is Defaulted.
constexpr FieldSpec<LadderLevelWire> ladder_level_fields[] = {
    field<&LadderLevelWire::price, F64>("price", Required),
    field<&LadderLevelWire::size, I64>("size", Required),
    field<&LadderLevelWire::marketMakerTOs, LadderExchanges>("marketMakerTOs", Defaulted),
};
constexpr RecordSpec<LadderLevelWire> ladder_level_record{"LadderLevelWire", ladder_level_fields};
using LadderLevels = ListOf<Record<LadderLevelWire, ladder_level_record>>;

// A book needs `orderBookSymbol`. Missing bid or ask lists are Defaulted.
constexpr FieldSpec<LadderBookWire> ladder_book_fields[] = {
    field<&LadderBookWire::orderBookSymbol, Record<LadderSymbolWire, ladder_symbol_record>>("orderBookSymbol",
                                                                                            Required),
    field<&LadderBookWire::bids, LadderLevels>("bids", Defaulted),
    field<&LadderBookWire::asks, LadderLevels>("asks", Defaulted),
};
constexpr RecordSpec<LadderBookWire> ladder_book_record{"LadderBookWire", ladder_book_fields};

// `time`, `price` and `size` are Required. `exchangeCode` uses the default presence, and
// `next_time_and_sale_event` turns a missing one into empty text.
constexpr FieldSpec<TimeAndSaleEntryWire> tas_entry_fields[] = {
    field<&TimeAndSaleEntryWire::time, I64>("time", Required),
    field<&TimeAndSaleEntryWire::exchangeCode, Text>("exchangeCode"),
    field<&TimeAndSaleEntryWire::price, F64>("price", Required),
    field<&TimeAndSaleEntryWire::size, I64>("size", Required),
    field<&TimeAndSaleEntryWire::type, Text>("type"),
};
constexpr RecordSpec<TimeAndSaleEntryWire> tas_entry_record{"TimeAndSaleEntryWire", tas_entry_fields};
using TimeAndSaleEntries = ListOf<Record<TimeAndSaleEntryWire, tas_entry_record>>;

// A group needs its symbol; its entry list is Defaulted.
constexpr FieldSpec<TimeAndSaleSymbolWire> tas_group_fields[] = {
    field<&TimeAndSaleSymbolWire::symbol, Text>("symbol", Required),
    field<&TimeAndSaleSymbolWire::list, TimeAndSaleEntries>("list", Defaulted),
};
constexpr RecordSpec<TimeAndSaleSymbolWire> tas_group_record{"TimeAndSaleSymbolWire", tas_group_fields};

// Short locates.

constexpr FieldSpec<ShortLocateDestinationsBody> destinations_fields[] = {
    field<&ShortLocateDestinationsBody::destinationCodes, ListOf<Text>>("destinationCodes", Defaulted),
};
// `destinationCodes` is Defaulted, so a body without it still reads.
constexpr RecordSpec<ShortLocateDestinationsBody> destinations_record{"ShortLocateDestinationsBody",
                                                                      destinations_fields};

// Only `orderId` is Required. The Defaulted fields arrive as plain values, which
// `request_from_order` tests with greater-than-zero checks. `rejectReason` alone takes the default
// presence.
constexpr FieldSpec<ShortLocateOrderWire> locate_order_fields[] = {
    field<&ShortLocateOrderWire::orderId, I64>("orderId", Required),
    field<&ShortLocateOrderWire::accountId, Text>("accountId", Defaulted),
    field<&ShortLocateOrderWire::accountCode, Text>("accountCode", Defaulted),
    field<&ShortLocateOrderWire::createdTime, I64>("createdTime", Defaulted),
    field<&ShortLocateOrderWire::state, Text>("state", Defaulted),
    field<&ShortLocateOrderWire::symbol, Text>("symbol", Defaulted),
    field<&ShortLocateOrderWire::requestedQuantity, I64>("requestedQuantity", Defaulted),
    field<&ShortLocateOrderWire::offerQuantity, I64>("offerQuantity", Defaulted),
    field<&ShortLocateOrderWire::filledQuantity, I64>("filledQuantity", Defaulted),
    field<&ShortLocateOrderWire::offerPrice, F64>("offerPrice", Defaulted),
    field<&ShortLocateOrderWire::fillPrice, F64>("fillPrice", Defaulted),
    field<&ShortLocateOrderWire::totalPrice, F64>("totalPrice", Defaulted),
    field<&ShortLocateOrderWire::provider, Text>("provider", Defaulted),
    field<&ShortLocateOrderWire::expiresIn, I64>("expiresIn", Defaulted),
    field<&ShortLocateOrderWire::rejectReason, Text>("rejectReason"),
};
constexpr RecordSpec<ShortLocateOrderWire> locate_order_record{"ShortLocateOrderWire", locate_order_fields};

// No key has a presence argument. Whether `id` or `requestId` is present is checked after reading,
// by `short_locate_update`, not by this table.
constexpr FieldSpec<ShortLocateUpdateBody> locate_update_fields[] = {
    field<&ShortLocateUpdateBody::id, Text>("id"),
    field<&ShortLocateUpdateBody::requestId, Text>("requestId"),
    field<&ShortLocateUpdateBody::symbol, Text>("symbol"),
    field<&ShortLocateUpdateBody::requestedQuantity, I64>("requestedQuantity"),
    field<&ShortLocateUpdateBody::quantity, I64>("quantity"),
    field<&ShortLocateUpdateBody::destination, Text>("destination"),
    field<&ShortLocateUpdateBody::status, Text>("status"),
    field<&ShortLocateUpdateBody::availableQuantity, I64>("availableQuantity"),
    field<&ShortLocateUpdateBody::rate, F64>("rate"),
    field<&ShortLocateUpdateBody::ratePerShare, F64>("ratePerShare"),
    field<&ShortLocateUpdateBody::totalCost, F64>("totalCost"),
    field<&ShortLocateUpdateBody::expiresAt, Text>("expiresAt"),
    field<&ShortLocateUpdateBody::expirationTime, I64>("expirationTime"),
    field<&ShortLocateUpdateBody::createdTime, I64>("createdTime"),
    field<&ShortLocateUpdateBody::message, Text>("message"),
};
constexpr RecordSpec<ShortLocateUpdateBody> locate_update_record{"ShortLocateUpdateBody", locate_update_fields};

// The spec is passed by reference as a template argument. Each spec is a namespace-scope constant
// with static storage, so this is allowed.
template <class T, const RecordSpec<T>& Spec>
WireResult<std::vector<T>> read_list(const Json& value) {
    return ListOf<Record<T, Spec>>::read(value);
}

}  // namespace

// Reads a single account record, where `read_dx_accounts` reads a whole list of them.
WireResult<DxTradeAccount> visit_dx_trade_account(const Json& value) { return json::read_record(value, account_record); }
WireResult<std::vector<DxTradeAccount>> read_dx_accounts(const Json& value) { return AccountList::read(value); }
WireResult<AccountsBody> read_accounts_body(const Json& value) { return json::read_record(value, accounts_record); }
WireResult<AccountMetricsBody> read_account_metrics_body(const Json& value) {
    return json::read_record(value, metrics_body_record);
}
// The quote, trade and summary bodies are each a bare JSON list of records, read in one call.
WireResult<std::vector<QuoteWire>> read_quote_wires(const Json& value) {
    return read_list<QuoteWire, quote_record>(value);
}
WireResult<std::vector<TradeWire>> read_trade_wires(const Json& value) {
    return read_list<TradeWire, trade_record>(value);
}
WireResult<std::vector<SummaryWire>> read_summary_wires(const Json& value) {
    return read_list<SummaryWire, summary_record>(value);
}
// The nested ladder and time-and-sale parts are also readable on their own, with the same tables
// the whole-body readers use.
WireResult<LadderSymbolWire> visit_ladder_symbol(const Json& value) {
    return json::read_record(value, ladder_symbol_record);
}
WireResult<std::vector<LadderExchangeWire>> read_ladder_exchanges(const Json& value) {
    return LadderExchanges::read(value);
}
WireResult<std::vector<LadderLevelWire>> read_ladder_levels(const Json& value) { return LadderLevels::read(value); }
WireResult<std::vector<LadderBookWire>> read_ladder_books(const Json& value) {
    return read_list<LadderBookWire, ladder_book_record>(value);
}
WireResult<std::vector<TimeAndSaleEntryWire>> read_time_and_sale_entries(const Json& value) {
    return TimeAndSaleEntries::read(value);
}
WireResult<std::vector<TimeAndSaleSymbolWire>> read_time_and_sale_groups(const Json& value) {
    return read_list<TimeAndSaleSymbolWire, tas_group_record>(value);
}
WireResult<ShortLocateDestinationsBody> read_short_locate_destinations_body(const Json& value) {
    return json::read_record(value, destinations_record);
}
WireResult<std::vector<ShortLocateOrderWire>> read_short_locate_order_wires(const Json& value) {
    return read_list<ShortLocateOrderWire, locate_order_record>(value);
}
WireResult<ShortLocateUpdateBody> read_short_locate_update_body(const Json& value) {
    return json::read_record(value, locate_update_record);
}
WireResult<UserSettingsBody> read_user_settings_body(const Json& value) {
    return json::read_record(value, settings_record);
}
WireResult<DefaultRoutesBody> read_default_routes_body(const Json& value) {
    return json::read_record(value, routes_record);
}

// Gives the same error `json::missing_field` builds when a "price" key is absent.
WireError missing_price_error() { return json::missing_field("price"); }

}  // namespace tolvane::dxtrade
