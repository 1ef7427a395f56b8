/*
 * Checks the pure conversions from gateway records into the program's own types: open orders with
 * an optional status, status words, account info, security type names and the strict number
 * parser. Each test builds its inputs with fixture helpers. It then compares whole results or
 * single fields against tables, so a new mapping rule usually means a new table row.
 */
#include "ibkr/convert.hpp"

#include "support/tws_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace tolvane;
using namespace tolvane::ibkr;
using tws::testing::order_status;

namespace {

// Orders of one account that the conversion tests vary by type, side and time in force.
tws::OpenOrder open_order(std::int32_t id, std::string type, std::string action, std::string tif,
                          std::string state = "Submitted") {
    // Every order built here belongs to DU1234567. The first test's expected value shows the
    // symbol and quantity that the fixture supplies.
    return tws::testing::open_order(id, {.action = std::move(action),
                                         .type = std::move(type),
                                         .tif = std::move(tif),
                                         .account = "DU1234567",
                                         .status = std::move(state)});
}

}  // namespace

// With no status record, the order's own state decides the status, and the filled, remaining and
// average fields stay absent. SSHORT becomes SELL, and FOK, which is not among the kept values,
// falls back to DAY in both time-in-force fields.
TEST(IbkrOrderConversion, LimitOrderWithoutStatusCarriesNoFills) {
    auto input = open_order(42, "LMT", "SSHORT", "FOK", "PreSubmitted");
    input.order.lmt_price = 10.5;
    const Order order = order_from_ibkr(input, nullptr);

    Order expected;
    expected.account = "DU1234567";
    expected.orderId = "42";
    expected.type = "LIMIT";
    expected.instrument = "AAPL";
    expected.status = "PENDING";
    expected.side = "SELL";
    expected.tif = "DAY";
    expected.orderChainId = "42";
    expected.quantity = 100;
    expected.limitPrice = 10.5;
    expected.timeInForce = "DAY";
    EXPECT_EQ(order, expected);
}

// A passed status replaces the order's PreSubmitted state and supplies the filled and remaining
// quantities. The average price is kept only when it is a usable price: 0, -1 and NaN all give
// none, while 187.25 passes through.
TEST(IbkrOrderConversion, GivenStatusWinsAndCarriesFills) {
    const auto input = open_order(7, "MKT", "BUY", "GTC", "PreSubmitted");
    struct Case {
        tws::OrderStatus status;
        const char* word;
        std::optional<double> average;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {order_status(0, "Submitted", 0, 100, 0.0), "WORKING", std::nullopt},
        {order_status(0, "Filled", 100, 0, 187.25), "FILLED", 187.25},
        {order_status(0, "Filled", 100, 0, -1.0), "FILLED", std::nullopt},
        {order_status(0, "Filled", 100, 0, nan), "FILLED", std::nullopt},
    };
    for (const auto& c : cases) {
        const Order order = order_from_ibkr(input, &c.status);
        EXPECT_EQ(order.status, c.word);
        EXPECT_EQ(order.filledQuantity, c.status.filled);
        EXPECT_EQ(order.remainingQuantity, c.status.remaining);
        // Streaming the raw average names the failing case, since the rows would otherwise look
        // alike in the output.
        EXPECT_EQ(order.averagePrice, c.average) << c.status.avg_fill_price;
        EXPECT_EQ(order.limitPrice, std::nullopt);
    }
}

// Known codes map to words, and ids print in decimal, including both int32 extremes. Codes outside
// the known sets keep their text for type and side but fall back to DAY for time in force. All
// matching is case-sensitive, as the lower-case rows show.
TEST(IbkrOrderConversion, TypeSideTimeInForceAndIdTables) {
    struct Case {
        std::int32_t id;
        const char* type;
        const char* action;
        const char* tif;
        const char* id_text;
        const char* type_out;
        const char* side_out;
        const char* tif_out;
    };
    const Case cases[] = {
        {0, "MKT", "BUY", "DAY", "0", "MARKET", "BUY", "DAY"},
        {-5, "STP", "SELL", "GTC", "-5", "STOP", "SELL", "GTC"},
        {2147483647, "STP LMT", "SLONG", "IOC", "2147483647", "STOP_LIMIT", "SELL", "IOC"},
        {-2147483647 - 1, "stp lmt", "SSHORT", "GTD", "-2147483648", "stp lmt", "SELL", "GTD"},
        {3, "TRAIL", "BUY", "OPG", "3", "TRAIL", "BUY", "DAY"},
        {4, "", "BUY", "DTC", "4", "", "BUY", "DAY"},
        {5, "LMT", "BUY", "AUC", "5", "LIMIT", "BUY", "DAY"},
        // Outside input the protocol does not define: kept, never guessed.
        {6, "LMT", "HOLD", "", "6", "LIMIT", "HOLD", "DAY"},
        {7, "LMT", "buy", "gtc", "7", "LIMIT", "buy", "DAY"},
    };
    for (const auto& c : cases) {
        const Order order = order_from_ibkr(open_order(c.id, c.type, c.action, c.tif), nullptr);
        EXPECT_EQ(order.orderId, c.id_text);
        EXPECT_EQ(order.orderChainId, c.id_text);
        EXPECT_EQ(order.type, c.type_out) << c.type;
        EXPECT_EQ(order.side, c.side_out) << c.action;
        EXPECT_EQ(order.tif, c.tif_out) << c.tif;
        EXPECT_EQ(order.timeInForce, c.tif_out) << c.tif;
    }
}

// Zero is a real value here, not a missing one: a zero limit and a zero quantity come back
// present. An empty account stays an empty string rather than becoming absent.
TEST(IbkrOrderConversion, ZeroLimitPriceAndZeroQuantityStayPresent) {
    auto input = open_order(1, "LMT", "BUY", "DAY");
    input.order.lmt_price = 0.0;
    input.order.total_quantity = 0.0;
    const Order order = order_from_ibkr(input, nullptr);
    EXPECT_EQ(order.limitPrice, 0.0);
    EXPECT_EQ(order.quantity, 0.0);
    input.order.account.clear();
    EXPECT_EQ(order_from_ibkr(input, nullptr).account, "");
}

// Known status words map through a fixed table. Any other text is upper-cased by full Unicode
// rules, which may change its length, and bytes that are not valid UTF-8 are left as they are.
TEST(IbkrOrderStatus, TableThenFullUnicodeUpperCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"ApiPending", "PENDING"},
        {"PendingSubmit", "PENDING"},
        {"PreSubmitted", "PENDING"},
        {"Submitted", "WORKING"},
        {"Filled", "FILLED"},
        {"Cancelled", "CANCELLED"},
        {"ApiCancelled", "CANCELLED"},
        {"Inactive", "REJECTED"},
        {"PendingCancel", "PENDINGCANCEL"},
        {"submitted", "SUBMITTED"},
        {"stra\u00dfe", "STRASSE"},
        {"\u00e9t\u00e9 1-2", "\u00c9T\u00c9 1-2"},
        {"\u0131\u0069", "\u0049\u0049"},            // dotless i, no Turkish rules
        {"\u03c3\u03c2", "\u03a3\u03a3"},            // both sigmas
        {"\u0149", "\u02bcN"},                       // one character becoming two
        {"\ufb03x", "FFIX"},                         // a ligature expands in place
        {"\u4e2d\u6587 ABC", "\u4e2d\u6587 ABC"},    // no case at all
        {"", ""},
        {"ok\xff\xfe", "OK\xff\xfe"},                // not UTF-8: the bytes stay
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(order_status_from_ibkr(in), out) << in;
}

// Paper is true only when the id starts with upper-case DU, so DU alone counts. The name repeats
// the id, the two optional fields stay empty, and the currency is USD in every case.
TEST(IbkrAccountInfo, PaperExactlyForTheDuPrefix) {
    const std::pair<const char*, bool> cases[] = {
        {"DU1234567", true}, {"DU", true}, {"U1234567", false}, {"du1234567", false},
        {"D", false},        {"", false},  {"XDU1", false},
    };
    for (const auto& [id, paper] : cases) {
        const AccountInfo info = account_info_from_ibkr(id);
        AccountInfo expected{id, std::string(id), std::nullopt, std::nullopt, "USD", paper};
        EXPECT_EQ(info, expected) << id;
    }
}

TEST(IbkrSecurityType, NamesAndQuotedUnknownCodes) {
    const std::pair<const char*, const char*> cases[] = {
        {"STK", "Stock"},       {"OPT", "Option"},        {"FUT", "Future"},      {"IND", "Index"},
        {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},  {"BAG", "Spread"},      {"WAR", "Warrant"},
        {"BOND", "Bond"},       {"CMDTY", "Commodity"},   {"NEWS", "News"},       {"FUND", "MutualFund"},
        {"CRYPTO", "Crypto"},   {"CFD", "CFD"},           {"XYZ", "Other(\"XYZ\")"}, {"stk", "Other(\"stk\")"},
        {"", "Other(\"\")"},    {"A\"B\\C", "Other(\"A\\\"B\\\\C\")"}, {"T\nX", "Other(\"T\\u{a}X\")"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(security_type_name(code), name) << code;
}

// Accepted forms are an optional sign followed by digits with an optional point, where either side
// of the point may be empty but not both, and an optional exponent. Infinity and NaN words in any
// case are also accepted. Overflow gives a signed infinity, so 1e400 is inf, and underflow gives a
// signed zero, so -1e-400 is -0.0. This holds even for exponents too long for any integer type.
TEST(IbkrNumber, CompleteDecimalNumbers) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<const char*, double> numbers[] = {
        {"0", 0.0},
        {"1e3", 1000.0},
        {"-0.5", -0.5},
        {"+12.25", 12.25},
        {"1.", 1.0},
        {".5", 0.5},
        {"-.5E+2", -50.0},
        {"007", 7.0},
        {"125000.50", 125000.5},
        {"1E-2", 0.01},
        {"0.1", 0.1},
        {"inf", inf},
        {"-Infinity", -inf},
        {"+INF", inf},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1.7976931348623159e308", inf},
        {"1e99999999999999999999", inf},
        {"1e+888888888881888888888", inf},
        {"123456789e-300", 123456789e-300},
        {"4.9e-324", 4.9e-324},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"0.000000000000000000000000000001e-300", 0.0},
        {"0e99999999999999999999", 0.0},
        {"1e-99999999999999999999", 0.0},
    };
    for (const auto& [text, value] : numbers) {
        const auto parsed = parse_complete_number(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, value) << text;
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is checked on its own.
        EXPECT_EQ(std::signbit(*parsed), std::signbit(value)) << text;
    }
    // NaN never compares equal, so these spellings are checked with isnan instead of through the
    // table.
    for (const char* text : {"nan", "NaN", "-nan", "+NAN"}) {
        const auto parsed = parse_complete_number(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_TRUE(std::isnan(*parsed)) << text;
    }
}

// The whole text must be the number. Surrounding spaces, separators, currency signs, hex,
// underscores, non-ASCII digits, trailing letters, and incomplete words or exponents all give no
// value.
TEST(IbkrNumber, AnythingElseIsNotANumber) {
    for (const char* text : {"", ".", "+", "-", "+-1", "--1", " 1", "1 ", "1,000", "$5", "0x10", "0x1p3", "1e",
                             "1e+", "e5", ".e1", "1.2.3", "nan(1)", "infinit", "infinityx", "in", "1_000", "１",
                             "Individual", "1e5.5", "++1"})
        EXPECT_EQ(parse_complete_number(text), std::nullopt) << text;
}
