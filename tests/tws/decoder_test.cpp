// Golden payloads written field by field from the protocol notes, decoded at
// the server versions where their layouts differ.

#include "tws/decoder.hpp"

#include "support/tws_wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using tws::decode_message;
using tws::testing::Fields;
using tws::testing::payload;

// The wire texts for an unset double and an unset int. The decoder reads them as absent or as the
// record's default, as the tests below check.
constexpr const char* kUnsetDouble = "1.7976931348623157E308";
constexpr const char* kUnsetInt = "2147483647";

// Builds a framed payload from the fields and decodes it at the given version. On an error or a
// different record type it records a test failure and returns a default T, so the caller's field
// checks still run and report mismatches.
template <class T>
T decoded_as(const Fields& fields, int version) {
    auto message = decode_message(payload(fields), version);
    EXPECT_TRUE(message) << (message ? "" : message.error().text);
    if (!message || !std::holds_alternative<T>(*message)) {
        ADD_FAILURE() << "decoded into another record";
        return T{};
    }
    return std::get<T>(std::move(*message));
}

// Takes a by value and appends b, so the callers' field lists stay unchanged.
Fields concat(Fields a, const Fields& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- open order -------------------------------------------------------------

// Fields 3..95 of an open order at 145 <= version < 177: a real gateway's
// "None" delta-neutral order type with its eight fields, every count zero.
Fields open_order_body() {
    return {
        "265598", "AAPL", "STK", "", "0", "", "", "SMART", "USD", "AAPL",  // 3-12
        "NMS", "SELL", "25.5", "LMT", "187.25", kUnsetDouble, "GTC", "oca1", "DU123", "",  // 13-22
        "0", "my-ref", "7", "2000000001", "1", "0", "0", "", "", "",  // 23-32
        "", "", "", "", "", "", "", "", "0", "",  // 33-42: ... faProfile 35, modelCode 36
        "-1", "0", "", "", "", "", "", "0", "0", "0",  // 43-52
        "0", "", "3", "0", "0", kUnsetDouble, "41", "0", "", "0",  // 53-62: parentId 59
        "None", "", "0", "", "", "", "", "0", "", "",  // 63-72: type, auxPrice, eight more
        "0", "0", "", "", "", "", "", "0", "0", "0",  // 73-82: counts at 80, 81, 82
        "", "", "", "", "0", "", "", "0", "0", "",  // 83-92: increment 85, hedge 86, flag 91, algo 92
        "0", "0", "PreSubmitted",  // 93-95: solicited, whatIf, status
        // Later fields (margins, commission, ...) that the client does not read.
        kUnsetDouble, kUnsetDouble, kUnsetDouble, "", "", "", "", "", "", "", "", "USD", "", "0", "0",
    };
}

// Every open-order layout test below ends in these same values. Only the fields around them differ
// by version or by variable parts.
void expect_open_order_fields(const tws::OpenOrder& o) {
    EXPECT_EQ(o.order_id, 1001);
    EXPECT_EQ(o.contract.con_id, 265598);
    EXPECT_EQ(o.contract.symbol, "AAPL");
    EXPECT_EQ(o.contract.sec_type, "STK");
    EXPECT_EQ(o.contract.strike, 0.0);
    EXPECT_EQ(o.contract.exchange, "SMART");
    EXPECT_EQ(o.contract.currency, "USD");
    EXPECT_EQ(o.contract.trading_class, "NMS");
    EXPECT_EQ(o.order.order_id, 1001);
    EXPECT_EQ(o.order.action, "SELL");
    EXPECT_EQ(o.order.total_quantity, 25.5);
    EXPECT_EQ(o.order.order_type, "LMT");
    EXPECT_EQ(o.order.lmt_price, 187.25);
    EXPECT_EQ(o.order.aux_price, std::nullopt);
    EXPECT_EQ(o.order.tif, "GTC");
    EXPECT_EQ(o.order.account, "DU123");
    EXPECT_EQ(o.order.order_ref, "my-ref");
    EXPECT_EQ(o.order.client_id, 7);
    EXPECT_EQ(o.order.perm_id, 2000000001);
    EXPECT_TRUE(o.order.outside_rth);
    EXPECT_EQ(o.order.parent_id, 41);
    EXPECT_EQ(o.state.status, "PreSubmitted");
}

TEST(TwsDecodeOpenOrder, LayoutsByVersion) {
    const Fields body = open_order_body();
    // From 145 the version field is gone.
    for (const int version : {176, 151, 145}) {
        SCOPED_TRACE(version);
        expect_open_order_fields(decoded_as<tws::OpenOrder>(concat({"5", "1001"}, body), version));
    }
    // Below 145 a version field follows the message id.
    expect_open_order_fields(decoded_as<tws::OpenOrder>(concat({"5", "34", "1001"}, body), 126));
    // Below 103 there is no model code (field 36).
    Fields without_model = body;
    // The body begins at field 3, so field 36 is at index 33. Removing it shifts every later field
    // back by one.
    without_model.erase(without_model.begin() + (36 - 3));
    expect_open_order_fields(decoded_as<tws::OpenOrder>(concat({"5", "34", "1001"}, without_model), 102));
    // From 177 the fa profile (field 35) is gone as well.
    Fields without_profile = body;
    // The fa profile, field 35, is at index 32. At 177 it is removed while the model code stays.
    without_profile.erase(without_profile.begin() + (35 - 3));
    expect_open_order_fields(decoded_as<tws::OpenOrder>(concat({"5", "1001"}, without_profile), 177));
}

TEST(TwsDecodeOpenOrder, VariablePartsAreSkippedByTheirCounts) {
    Fields f = concat({"5", "1001"}, open_order_body());
    // Work from the back so that earlier positions stay put (1-based field k is f[k-1]).
    f[92 - 1] = "Adaptive";  // algo strategy, then a count and pairs
    // Inserting at index 92 places the new fields right after 1-based field 92. The strategy
    // "Adaptive" is followed by a count of 1 and one name/value pair.
    f.insert(f.begin() + 92, {"1", "adaptivePriority", "Normal"});
    f[91 - 1] = "1";  // delta-neutral contract: conId, delta, price
    // A flag of 1 at field 91 means three delta-neutral contract fields follow it.
    f.insert(f.begin() + 91, {"12345", "0.5", "10.25"});
    f[86 - 1] = "D";  // hedge type, then its parameter
    f.insert(f.begin() + 86, {"0.75"});
    f[85 - 1] = "0.05";  // scale price increment above 0: seven scale fields
    // An increment of 0.05 is above zero, so seven scale fields follow it. The decoder must skip
    // all seven to land on field 86.
    f.insert(f.begin() + 85, {"", "", "", "0", "0", "0", "0"});
    f[82 - 1] = "1";  // one smart-combo routing pair
    // A count of 1 at field 82 is followed by one name/value pair.
    f.insert(f.begin() + 82, {"NonGuaranteed", "1"});
    f[81 - 1] = "1";  // one order combo leg price
    f.insert(f.begin() + 81, {"1.5"});
    f[80 - 1] = "1";  // one combo leg of eight fields
    // A count of 1 at field 80 is followed by one eight-field combo leg. Every insertion must be
    // skipped by its count for the final checks to match the plain body.
    f.insert(f.begin() + 80, {"43645865", "1", "BUY", "SMART", "0", "0", "", "-1"});
    expect_open_order_fields(decoded_as<tws::OpenOrder>(f, 176));

    // An empty delta-neutral order type carries no eight extra fields.
    Fields plain = concat({"5", "1001"}, open_order_body());
    plain[63 - 1] = "";
    // Removes indexes 64 through 71, which are fields 65 to 72: the eight fields that follow the
    // delta-neutral type and aux price when the type is set.
    plain.erase(plain.begin() + 64, plain.begin() + 72);
    expect_open_order_fields(decoded_as<tws::OpenOrder>(plain, 176));

    // An unset scale increment is not above zero.
    Fields unset_increment = concat({"5", "1001"}, open_order_body());
    // The unset-double text counts as not above zero, so no scale fields are read after it.
    unset_increment[85 - 1] = kUnsetDouble;
    expect_open_order_fields(decoded_as<tws::OpenOrder>(unset_increment, 176));
}

TEST(TwsDecodeOpenOrder, MarketOrderPrices) {
    struct Case {
        const char* limit;
        std::optional<double> expected;
    };
    // A limit of "0.0" gives a real 0.0. An empty or unset limit gives no price. "1e999" overflows
    // to infinity and is kept, not rejected.
    const Case cases[] = {{"0.0", 0.0}, {"", std::nullopt}, {kUnsetDouble, std::nullopt},
                          {"1e999", std::numeric_limits<double>::infinity()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        Fields f = concat({"5", "1001"}, open_order_body());
        f[16 - 1] = "MKT";
        f[17 - 1] = c.limit;
        EXPECT_EQ(decoded_as<tws::OpenOrder>(f, 176).order.lmt_price, c.expected);
    }
}

// ---- order status, notice ---------------------------------------------------

TEST(TwsDecodeOrderStatus, LayoutsByVersion) {
    // The old layout has a version field, "6", after the message id and lacks the final mkt cap
    // price, which therefore reads as 0.0 below.
    const Fields modern = {"3", "12", "Filled", "100", "0", "150.25", "991", "0", "150.5", "7", "", "1.5"};
    const Fields old = {"3", "6", "12", "Filled", "100", "0", "150.25", "991", "0", "150.5", "7", ""};
    struct Case {
        int version;
        Fields fields;
        double mkt_cap_price;
    };
    for (const Case& c : {Case{176, modern, 1.5}, Case{151, modern, 1.5}, Case{126, old, 0.0}}) {
        SCOPED_TRACE(c.version);
        const auto s = decoded_as<tws::OrderStatus>(c.fields, c.version);
        EXPECT_EQ(s.order_id, 12);
        EXPECT_EQ(s.status, "Filled");
        EXPECT_EQ(s.filled, 100.0);
        EXPECT_EQ(s.remaining, 0.0);
        EXPECT_EQ(s.avg_fill_price, 150.25);
        EXPECT_EQ(s.perm_id, 991);
        EXPECT_EQ(s.last_fill_price, 150.5);
        EXPECT_EQ(s.client_id, 7);
        EXPECT_EQ(s.mkt_cap_price, c.mkt_cap_price);
    }
    // Unset numbers read as the record's defaults; fields beyond the layout are ignored.
    const auto unset = decoded_as<tws::OrderStatus>(
        {"3", "12", "Submitted", "", "100", kUnsetDouble, "0", kUnsetInt, kUnsetDouble, "7", "", "", "extra"}, 176);
    EXPECT_EQ(unset.filled, 0.0);
    EXPECT_EQ(unset.remaining, 100.0);
    EXPECT_EQ(unset.avg_fill_price, 0.0);
    EXPECT_EQ(unset.parent_id, 0);
    EXPECT_EQ(unset.last_fill_price, 0.0);
    EXPECT_EQ(unset.mkt_cap_price, 0.0);
}

TEST(TwsDecodeNotice, LayoutsByVersion) {
    struct Case {
        int version;
        Fields fields;
        std::string json;
    };
    // At 176 the JSON after the text is read. At 166 it is empty. At 151 the field is absent, and
    // at 126 a trailing field is ignored rather than read as JSON. At 194 the version field is
    // gone and a further field follows the JSON.
    const Case cases[] = {
        {176, {"4", "2", "12", "201", "Order rejected", "{\"reason\":\"x\"}"}, "{\"reason\":\"x\"}"},
        {166, {"4", "2", "12", "201", "Order rejected", ""}, ""},
        {151, {"4", "2", "12", "201", "Order rejected"}, ""},
        {126, {"4", "2", "12", "201", "Order rejected", "trailing"}, ""},
        {194, {"4", "12", "201", "Order rejected", "{}", "1735732800000"}, "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const auto n = decoded_as<tws::Notice>(c.fields, c.version);
        EXPECT_EQ(n.id, 12);
        EXPECT_EQ(n.code, 201);
        EXPECT_EQ(n.message, "Order rejected");
        EXPECT_EQ(n.advanced_order_reject_json, c.json);
    }
    // Id -1 on a system notice stays negative.
    EXPECT_EQ(decoded_as<tws::Notice>({"4", "2", "-1", "2104", "Market data farm connection is OK:usfarm", ""}, 176).id,
              -1);
}

TEST(TwsDecodeNotice, EscapedTextsFromVersion153) {
    struct Case {
        const char* wire;
        const char* text;  // as decoded from 153 on
    };
    const Case cases[] = {
        {"Ordre rejet\\u00e9", "Ordre rejet\u00e9"},
        {"\\u6CE8\\u6587 \\u0041", "\u6ce8\u6587 A"},
        {"\\ud83d\\ude00!", "\U0001F600!"},
        // Kept as written: lone surrogates, a high one before another escape,
        // too few hex digits, no escape at all, NUL.
        {"\\uD83D", "\\uD83D"},
        {"\\uDE00\\uD83Dx", "\\uDE00\\uD83Dx"},
        {"\\uD83D\\u00e9", "\\uD83D\u00e9"},
        {"\\u12", "\\u12"},
        {"\\u12G4 \\U00e9 \\", "\\u12G4 \\U00e9 \\"},
        {"a\\u0000b", "a\\u0000b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(decoded_as<tws::Notice>({"4", "2", "12", "201", c.wire}, 153).message, c.text);
        // Below 153 the text is never unescaped.
        EXPECT_EQ(decoded_as<tws::Notice>({"4", "2", "12", "201", c.wire}, 152).message, c.wire);
    }

    // The advanced-order-reject JSON is unescaped the same way as the message text.
    EXPECT_EQ(decoded_as<tws::Notice>({"4", "2", "12", "201", "x", "{\"reason\":\"Pr\\u00e9\"}"}, 176)
                  .advanced_order_reject_json,
              "{\"reason\":\"Pr\u00e9\"}");
    const auto samples = decoded_as<tws::SymbolSamplesMessage>(
        {"79", "8", "1", "1", "NESN", "STK", "EBS", "CHF", "0", "Soci\\u00e9t\\u00e9", ""}, 176);
    ASSERT_EQ(samples.descriptions.size(), 1u);
    EXPECT_EQ(samples.descriptions[0].contract.description, "Soci\u00e9t\u00e9");
    // Texts the client keeps as codes are not touched.
    EXPECT_EQ(decoded_as<tws::SymbolSamplesMessage>({"79", "8", "1", "1", "A\\u00e9", "STK", "EBS", "CHF", "0", "", ""}, 176)
                  .descriptions[0]
                  .contract.symbol,
              "A\\u00e9");
}

// ---- account data -------------------------------------------------------------

TEST(TwsDecodeAccount, ManagedAccountsAndNextValidId) {
    // Empty entries between and after commas are dropped, so ",," yields an empty list.
    EXPECT_EQ(decoded_as<tws::ManagedAccounts>({"15", "1", "DU1,,DU2,"}, 176).accounts,
              (std::vector<std::string>{"DU1", "DU2"}));
    EXPECT_TRUE(decoded_as<tws::ManagedAccounts>({"15", "1", ",,"}, 126).accounts.empty());
    // A field after the id is ignored, not an error.
    EXPECT_EQ(decoded_as<tws::NextValidId>({"9", "1", "4711", "extra"}, 151).order_id, 4711);
}

TEST(TwsDecodeAccount, PositionsAtDecimalAndWholeVersions) {
    struct Case {
        int version;
        const char* position;
        double expected;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Beyond the range of a double: the nearest one, as the sign says.
    const Case cases[] = {
        {176, "-12.5", -12.5}, {151, "100", 100.0}, {126, "0", 0.0},
        {176, "1e999", inf},   {176, "-1E+999", -inf}, {176, "1.7976931348623159e308", inf},
        {176, "0.0001e-320", 0.0}, {176, "-1e-999", -0.0}, {176, "4.9e-324", 4.9e-324},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        const auto row = decoded_as<tws::PositionRow>({"61", "3", "DU123", "265598", "AAPL", "STK", "", "0.0", "", "",
                                                       "NASDAQ", "USD", "AAPL", "NMS", c.position, "187.5"},
                                                      c.version);
        EXPECT_EQ(row.account, "DU123");
        EXPECT_EQ(row.contract.con_id, 265598);
        EXPECT_EQ(row.contract.symbol, "AAPL");
        EXPECT_EQ(row.contract.exchange, "NASDAQ");
        EXPECT_EQ(row.contract.local_symbol, "AAPL");
        EXPECT_EQ(row.position, c.expected);
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so signbit is what checks that the negative
        // underflow kept its sign.
        EXPECT_EQ(std::signbit(row.position), std::signbit(c.expected));
        EXPECT_EQ(row.avg_cost, 187.5);
    }
    // An end marker decodes with or without trailing fields; only its type is checked.
    decoded_as<tws::PositionsEnd>({"62", "1", "trailing"}, 176);
    decoded_as<tws::OpenOrdersEnd>({"53", "1"}, 176);
}

TEST(TwsDecodeAccount, SummaryRowsAndEnd) {
    const auto row = decoded_as<tws::SummaryRowMessage>({"63", "1", "77", "DU123", "NetLiquidation", "1000.5", "USD"}, 176);
    EXPECT_EQ(row.req_id, 77);
    EXPECT_EQ(row.row.account, "DU123");
    EXPECT_EQ(row.row.tag, "NetLiquidation");
    EXPECT_EQ(row.row.value, "1000.5");
    EXPECT_EQ(row.row.currency, "USD");
    EXPECT_EQ(decoded_as<tws::SummaryEndMessage>({"64", "1", "77"}, 126).req_id, 77);
}

TEST(TwsDecodeAccount, PnlFieldsByVersion) {
    struct Case {
        int version;
        Fields fields;
        std::optional<double> unrealized;
        std::optional<double> realized;
    };
    // From 135 both unrealized and realized are read. At 134 only unrealized is read, and at 128
    // neither is, even though the fields are present. At 176 an unset double and an empty field
    // both read as absent.
    const Case cases[] = {
        {176, {"94", "9", "-12.5", "30", "4.25"}, 30.0, 4.25},
        {135, {"94", "9", "-12.5", "30", "4.25"}, 30.0, 4.25},
        {134, {"94", "9", "-12.5", "30", "4.25"}, 30.0, std::nullopt},
        {128, {"94", "9", "-12.5", "30", "4.25"}, std::nullopt, std::nullopt},
        {176, {"94", "9", "-12.5", kUnsetDouble, ""}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const auto m = decoded_as<tws::PnlMessage>(c.fields, c.version);
        EXPECT_EQ(m.req_id, 9);
        EXPECT_EQ(m.update.daily_pnl, -12.5);
        EXPECT_EQ(m.update.unrealized_pnl, c.unrealized);
        EXPECT_EQ(m.update.realized_pnl, c.realized);
    }
}

// ---- orders traffic -----------------------------------------------------------

TEST(TwsDecodeOrders, ExecutionAndCommissionReport) {
    const Fields contract = {"265598", "AAPL", "STK", "", "0", "", "", "ISLAND", "USD", "AAPL", "NMS"};
    const Fields rest = {"0000e0d5.6565.01.01", "20250101 10:00:00", "DU123", "ISLAND", "BOT", "100", "150.25"};
    // At 126 a version field, "10", comes before the request id. At 176 the request id follows the
    // message id directly.
    for (const auto& [version, head] : {std::pair{176, Fields{"11", "5", "12"}}, std::pair{126, Fields{"11", "10", "5", "12"}}}) {
        SCOPED_TRACE(version);
        const auto e = decoded_as<tws::Execution>(concat(concat(head, contract), rest), version);
        EXPECT_EQ(e.req_id, 5);
        EXPECT_EQ(e.order_id, 12);
        EXPECT_EQ(e.exec_id, "0000e0d5.6565.01.01");
    }
    // Unset doubles and the empty last field do not stop the report from decoding; only its exec
    // id is checked.
    EXPECT_EQ(decoded_as<tws::CommissionReport>({"59", "1", "0000e0d5.6565.01.01", "1.0", "USD", kUnsetDouble, kUnsetDouble, ""}, 176)
                  .exec_id,
              "0000e0d5.6565.01.01");
}

// ---- symbols and contract details ---------------------------------------------

TEST(TwsDecodeContracts, SymbolSamplesByVersion) {
    const auto modern = decoded_as<tws::SymbolSamplesMessage>(
        {"79", "8", "2", "265598", "AAPL", "STK", "NASDAQ", "USD", "2", "OPT", "WAR", "Apple Inc", "",
         "38708077", "AAPL", "STK", "MEXI", "MXN", "0", "", "ISS1"},
        176);
    EXPECT_EQ(modern.req_id, 8);
    ASSERT_EQ(modern.descriptions.size(), 2u);
    EXPECT_EQ(modern.descriptions[0].contract.con_id, 265598);
    EXPECT_EQ(modern.descriptions[0].contract.primary_exchange, "NASDAQ");
    EXPECT_EQ(modern.descriptions[0].derivative_sec_types, (std::vector<std::string>{"OPT", "WAR"}));
    EXPECT_EQ(modern.descriptions[0].contract.description, "Apple Inc");
    EXPECT_EQ(modern.descriptions[1].contract.currency, "MXN");
    EXPECT_EQ(modern.descriptions[1].contract.issuer_id, "ISS1");

    const auto older = decoded_as<tws::SymbolSamplesMessage>(
        {"79", "8", "2", "265598", "AAPL", "STK", "NASDAQ", "USD", "1", "OPT", "38708077", "AAPL", "STK", "MEXI", "MXN",
         "0"},
        151);
    ASSERT_EQ(older.descriptions.size(), 2u);
    EXPECT_EQ(older.descriptions[0].contract.description, "");
    EXPECT_EQ(older.descriptions[1].contract.con_id, 38708077);
    // A count of zero gives an empty list, not an error.
    EXPECT_TRUE(decoded_as<tws::SymbolSamplesMessage>({"79", "8", "0"}, 176).descriptions.empty());
}

TEST(TwsDecodeContracts, ContractDataByVersion) {
    const Fields head = {"AAPL", "STK", "", "0", "", "SMART", "USD", "AAPL", "NMS", "NMS", "265598", "0.01"};
    // Tail index 5 is the long name and index 12 the trading hours. The two indexes used further
    // down depend on this layout.
    const Fields tail = {"", "ACTIVETIM,AD,ADJUST", "SMART,AMEX,NYSE", "1", "0", "APPLE INC", "NASDAQ", "", "Technology",
                         "Computers", "Computers", "US/Eastern",
                         "20250101:CLOSED;20250102:0400-20250102:2000", "20250102:0930-20250102:1600", "", "",
                         "1", "ISIN", "US0378331005"};
    struct Case {
        int version;
        Fields fields;
    };
    const Case cases[] = {
        // From 164: no version field and no md size multiplier.
        {176, concat(concat({"10", "5"}, head), tail)},
        // 110..163: version field and the md size multiplier after the min tick.
        {151, concat(concat(concat({"10", "8", "5"}, head), {"1"}), tail)},
        {126, concat(concat(concat({"10", "8", "5"}, head), {"1"}), tail)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const auto m = decoded_as<tws::ContractDataMessage>(c.fields, c.version);
        EXPECT_EQ(m.req_id, 5);
        EXPECT_EQ(m.details.contract.symbol, "AAPL");
        EXPECT_EQ(m.details.contract.sec_type, "STK");
        EXPECT_EQ(m.details.contract.currency, "USD");
        EXPECT_EQ(m.details.contract.con_id, 265598);
        EXPECT_EQ(m.details.contract.multiplier, "");
        EXPECT_EQ(m.details.contract.primary_exchange, "NASDAQ");
        EXPECT_EQ(m.details.market_name, "NMS");
        EXPECT_EQ(m.details.min_tick, 0.01);
        EXPECT_EQ(m.details.long_name, "APPLE INC");
        // The trading hours text is split on ';' into one entry per day.
        EXPECT_EQ(m.details.trading_hours,
                  (std::vector<std::string>{"20250101:CLOSED", "20250102:0400-20250102:2000"}));
    }
    // From 153 the long name may carry escapes.
    Fields escaped = concat(concat({"10", "5"}, head), tail);
    // 2 + 12 + 5 = 19: past the two leading fields and the head, this is the long name at tail
    // index 5.
    escaped[2 + head.size() + 5] = "Nestl\\u00e9 SA";
    EXPECT_EQ(decoded_as<tws::ContractDataMessage>(escaped, 176).details.long_name, "Nestl\u00e9 SA");
    Fields escaped_old = concat(concat(concat({"10", "8", "5"}, head), {"1"}), tail);
    // With the version field and the size multiplier this is 3 + 12 + 1 + 5 = 21, the same long
    // name. At 151 its escape is kept as written.
    escaped_old[3 + head.size() + 1 + 5] = "Nestl\\u00e9 SA";
    EXPECT_EQ(decoded_as<tws::ContractDataMessage>(escaped_old, 151).details.long_name, "Nestl\\u00e9 SA");
    Fields no_hours = concat(concat({"10", "5"}, head), tail);
    // 2 + 12 + 12 = 26, the trading hours. An empty value gives no list at all instead of an empty
    // one.
    no_hours[2 + head.size() + 12] = "";
    EXPECT_EQ(decoded_as<tws::ContractDataMessage>(no_hours, 176).details.trading_hours, std::nullopt);
    EXPECT_EQ(decoded_as<tws::ContractDataEndMessage>({"52", "1", "5"}, 176).req_id, 5);
}

// ---- bad input --------------------------------------------------------------------

TEST(TwsDecodeBadInput, FailuresNameTheMessageAndWhatTheyBelongTo) {
    struct Case {
        const char* name;
        std::string bytes;
        int version;
        int message_id;
        std::optional<std::int32_t> target;
    };
    // When decoding fails after the order or request id has been read, target_id carries that id.
    // It stays empty when the failure comes at or before that id: an id with two signs, a
    // non-numeric id, a position or summary row without an id. A message id that is not a number,
    // and an empty payload, give message id 0.
    const Case cases[] = {
        {"non-numeric message id", payload({"x5", "1"}), 176, 0, std::nullopt},
        {"empty payload", "", 176, 0, std::nullopt},
        {"short position", payload({"61", "3", "DU1", "265598", "AAPL"}), 176, 61, std::nullopt},
        {"non-numeric position", payload({"61", "3", "DU1", "265598", "AAPL", "STK", "", "0", "", "", "", "USD", "AAPL",
                                          "NMS", "lots", "1"}),
         176, 61, std::nullopt},
        {"short order status", payload({"3", "12", "Filled", "100"}), 176, 3, 12},
        {"perm id beyond 64 bits",
         payload({"3", "12", "Filled", "1", "0", "1", "18446744073709551616", "0", "1", "1", "", "0"}), 176, 3, 12},
        {"position with two signs", payload({"61", "3", "DU1", "265598", "AAPL", "STK", "", "0", "", "", "", "USD",
                                             "AAPL", "NMS", "+-5", "1"}),
         176, 61, std::nullopt},
        {"order id with two signs", payload({"3", "+-12", "Filled", "1", "0", "1", "1", "0", "1", "1", "", "0"}), 176, 3,
         std::nullopt},
        {"con id beyond 32 bits", payload({"61", "3", "DU1", "2147483648", "AAPL", "STK", "", "0", "", "", "", "USD",
                                           "AAPL", "NMS", "1", "1"}),
         176, 61, std::nullopt},
        {"non-numeric order id", payload({"3", "twelve", "Filled", "1", "0", "1", "1", "0", "1", "1", "", "0"}), 176, 3,
         std::nullopt},
        {"short open order", payload({"5", "1001", "265598", "AAPL", "STK"}), 176, 5, 1001},
        {"open order count beyond the frame", payload({"5", "1001", "265598"}), 176, 5, 1001},
        {"non-numeric pnl", payload({"94", "9", "lots"}), 176, 94, 9},
        {"summary row without the request id", payload({"63", "1"}), 176, 63, std::nullopt},
        {"symbol count beyond the frame", payload({"79", "8", "2147483647", "1", "A"}), 176, 79, 8},
        {"negative symbol count", payload({"79", "8", "-1"}), 176, 79, 8},
        {"negative derivative count", payload({"79", "8", "1", "1", "A", "STK", "X", "USD", "-5"}), 176, 79, 8},
        {"last field without its NUL", std::string("9\0" "1\0" "42", 6), 176, 9, std::nullopt},
        {"notice with a non-numeric code", payload({"4", "2", "12", "E201", "text"}), 176, 4, 12},
        {"contract data cut short", payload({"10", "5", "AAPL", "STK"}), 176, 10, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = decode_message(c.bytes, c.version);
        ASSERT_FALSE(message);
        EXPECT_EQ(message.error().message_id, c.message_id);
        EXPECT_EQ(message.error().target_id, c.target);
        EXPECT_FALSE(message.error().text.empty());
    }
}

TEST(TwsDecodeBadInput, HugeCountsInOpenOrdersFailWithoutReadingOn) {
    Fields f = concat({"5", "1001"}, open_order_body());
    // A combo-leg count near the int maximum must fail as soon as the frame runs out, not try to
    // read or reserve that many legs.
    f[80 - 1] = "2147483647";  // combo legs: far more fields than the frame holds
    auto message = decode_message(payload(f), 176);
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().target_id, 1001);
}

TEST(TwsDecodeBadInput, UnknownMessagesAreNotDecoded) {
    // Message id 1 is not one the decoder handles. It comes back as OtherMessage, and its fields,
    // including "not a number", are never parsed.
    auto message = decode_message(payload({"1", "6", "1", "2", "not a number"}), 176);
    ASSERT_TRUE(message);
    EXPECT_EQ(std::get<tws::OtherMessage>(*message).message_id, 1);
}

}  // namespace
