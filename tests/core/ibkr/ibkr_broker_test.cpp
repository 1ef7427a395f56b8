/*
 * Tests the IBKR broker adapter's input checks and data conversions, and how a broker with no
 * client answers each operation. order_request turns side, type, quantity, limit and time-in-force
 * into a request, or into a config error naming the first bad argument. place_order and
 * cancel_order run those same checks before they look at the client, so a malformed argument is
 * reported even when disconnected. The conversion tests fill in tws contract records by hand, pass
 * them through suggestion_from_ibkr and instrument_from_ibkr, and compare the results field by
 * field or as a whole.
 */
#include "ibkr/ibkr_broker.hpp"

#include "core/diagnostics_capture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tolvane;
using namespace tolvane::ibkr;

namespace {

// The shutdown flag starts false and the client pointer is null, so every test using this broker
// goes down the client-less paths, with "DU1" as the selected account.
IbkrBroker disconnected_broker() {
    return IbkrBroker(std::make_shared<std::atomic<bool>>(false), nullptr, "DU1");
}

}  // namespace

// Two tables drive this test: accepted rows give the exact request fields order_request must
// produce, and refused rows give the exact error text it must return.
TEST(IbkrPlaceOrder, ArgumentChecks) {
    // One accepted input with its expected output: the first four fields go in and the last four
    // are the mapped action, order type, limit and time-in-force.
    struct Case {
        const char* side;
        const char* type;
        std::optional<double> limit;
        const char* tif;
        const char* action;
        const char* order_type;
        std::optional<double> limit_out;
        const char* tif_out;
    };
    // MARKET drops any limit (row two: 12.5 in, none out), while LIMIT keeps it even at 0.0. DAY,
    // GTC and IOC pass through unchanged, but GTD, an empty string and lowercase "gtc" all become
    // DAY.
    const Case accepted[] = {
        {"BUY", "MARKET", std::nullopt, "DAY", "BUY", "MKT", std::nullopt, "DAY"},
        {"SELL", "MARKET", 12.5, "GTC", "SELL", "MKT", std::nullopt, "GTC"},  // limit unused
        {"BUY", "LIMIT", 12.5, "IOC", "BUY", "LMT", 12.5, "IOC"},
        {"SELL", "LIMIT", 0.0, "GTD", "SELL", "LMT", 0.0, "DAY"},
        {"BUY", "LIMIT", 1.0, "", "BUY", "LMT", 1.0, "DAY"},
        {"BUY", "LIMIT", 1.0, "gtc", "BUY", "LMT", 1.0, "DAY"},
    };
    for (const auto& c : accepted) {
        // The quantity 1e-300 is finite, so it is accepted and copied into the request unchanged;
        // no minimum size or rounding applies.
        const auto request = order_request(c.side, c.type, 1e-300, c.limit, c.tif);
        ASSERT_TRUE(request) << c.side << " " << c.type;
        EXPECT_EQ(request->action, c.action);
        EXPECT_EQ(request->order_type, c.order_type);
        EXPECT_EQ(request->limit_price, c.limit_out);
        EXPECT_EQ(request->tif, c.tif_out);
        EXPECT_EQ(request->quantity, 1e-300);
    }

    // quantity defaults to 1, so only the rows testing non-finite quantities need to set it.
    struct Refused {
        const char* side;
        const char* type;
        std::optional<double> limit;
        const char* text;
        double quantity = 1;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Matching is exact and case-sensitive: lowercase, empty and trailing-space sides are refused,
    // as are STOP, STOP_LIMIT and lowercase types. A LIMIT order with no price, a NaN or infinite
    // quantity, and a NaN or infinite limit are refused too.
    const Refused refused[] = {
        {"buy", "MARKET", {}, "Unsupported order side: buy"},
        {"", "MARKET", {}, "Unsupported order side: "},
        {"SSHORT", "MARKET", {}, "Unsupported order side: SSHORT"},
        {"BUY ", "MARKET", {}, "Unsupported order side: BUY "},
        {"BUY", "LIMIT", {}, "Limit price required for LIMIT orders"},
        {"BUY", "STOP", 1.0, "Unsupported order type: STOP"},
        {"BUY", "STOP_LIMIT", 1.0, "Unsupported order type: STOP_LIMIT"},
        {"BUY", "market", {}, "Unsupported order type: market"},
        {"BUY", "MARKET", {}, "Order quantity must be a finite number", std::nan("")},
        {"SELL", "LIMIT", 10.0, "Order quantity must be a finite number", inf},
        {"BUY", "MARKET", {}, "Order quantity must be a finite number", -inf},
        {"BUY", "LIMIT", std::nan(""), "Limit price must be a finite number"},
        {"SELL", "LIMIT", inf, "Limit price must be a finite number"},
        {"BUY", "LIMIT", -inf, "Limit price must be a finite number"},
    };
    for (const auto& c : refused) {
        // The time-in-force is fixed at DAY because, per the accepted table, no time-in-force
        // value ever causes a refusal.
        const auto request = order_request(c.side, c.type, c.quantity, c.limit, "DAY");
        ASSERT_FALSE(request) << c.text;
        // display() adds the "config error: " prefix to the bare text, which shows these refusals
        // are config-kind errors.
        EXPECT_EQ(request.error().display(), std::string("config error: ") + c.text);
    }
}

// Each bad side or type comes back with its own text even though the broker has no client. Only
// the well-formed call gets as far as the client check and reports the disconnect.
TEST(IbkrPlaceOrder, ArgumentErrorsComeBeforeTheClient) {
    IbkrBroker broker = disconnected_broker();
    // Quantity 1 with every optional price and id left empty, so only side and type vary between
    // calls.
    auto call = [&](const char* side, const char* type) {
        return broker.place_order("AAPL", side, type, 1, std::nullopt, std::nullopt, "DAY", std::nullopt,
                                  std::nullopt);
    };
    EXPECT_EQ(call("buy", "MARKET").error().text(), "Unsupported order side: buy");
    EXPECT_EQ(call("BUY", "STOP").error().text(), "Unsupported order type: STOP");
    EXPECT_EQ(call("BUY", "MARKET").error().text(), "IBKR client disconnected");
}

// parse_order_id accepts one optional sign and leading zeros across the whole int32 range. It
// rejects overflow past either end, surrounding spaces, separators, a lone sign, a double sign,
// and non-ASCII digits.
TEST(IbkrCancelOrder, OrderIdText) {
    // The minimum is written as -2147483647 - 1 so that the expression stays an int; a bare
    // 2147483648 literal would not fit in int before negation.
    const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
        {"12", 12},
        {"+12", 12},
        {"-5", -5},
        {"0007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"1_2", std::nullopt},
        {"+-1", std::nullopt},
        {"\u0661", std::nullopt},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(parse_order_id(text), id) << text;

    IbkrBroker broker = disconnected_broker();
    // The leading space fails parsing before the client is checked, and the message echoes the raw
    // text, which is why a double space follows the colon.
    EXPECT_EQ(broker.cancel_order("DU1", " 12").error().text(), "Invalid order ID:  12");
    // "+12" parses, so the call passes validation and stops at the missing client.
    EXPECT_EQ(broker.cancel_order("DU1", "+12").error().text(), "IBKR client disconnected");
}

// Without a client, queries report the disconnect, while the three subscribe calls and the
// order-history request still return success. close_position refuses and points to
// close_symbol_position, and the short-locate calls are reported as HTTP-kind errors.
TEST(IbkrBrokerOperations, WithoutAClient) {
    IbkrBroker broker = disconnected_broker();
    EXPECT_EQ(broker.name(), "ibkr");
    EXPECT_EQ(broker.close_position("ignored", "AAPL").error().display(),
              "config error: Use close_symbol_position for AAPL instead");
    EXPECT_EQ(broker.search_symbols("AA").error().text(), "IBKR client disconnected");
    EXPECT_EQ(broker.instrument_details("AAPL").error().text(), "IBKR client disconnected");
    EXPECT_EQ(broker.fetch_positions().error().text(), "IBKR client disconnected");
    EXPECT_EQ(broker.fetch_open_orders().error().text(), "IBKR client disconnected");
    EXPECT_TRUE(broker.subscribe_quotes({"AAPL"}));
    EXPECT_TRUE(broker.subscribe_depth({"AAPL"}, {}));
    EXPECT_TRUE(broker.subscribe_time_and_sales({}, {"AAPL"}));
    EXPECT_TRUE(broker.request_order_history(0, 1));
    // All three short-locate operations fail with the same unsupported text, whatever their
    // arguments.
    for (const auto& result : {broker.issue_short_locate("AAPL", 100), broker.accept_short_locate("x"),
                               broker.decline_short_locate("x")})
        EXPECT_EQ(result.error().display(), "HTTP error: Short locate not supported");

    // select_account takes any text, including an empty one, and account() returns exactly what
    // was stored, replacing the "DU1" given at construction.
    EXPECT_TRUE(broker.select_account(""));
    EXPECT_EQ(broker.account(), "");
    EXPECT_TRUE(broker.select_account("U999"));
    EXPECT_EQ(broker.account(), "U999");
}

// disconnect can be called repeatedly: each call logs setting the flag and then finds no client.
// The flag read back through shutdown() is the same shared atomic the broker was built with.
TEST(IbkrBrokerOperations, DisconnectSetsTheFlagAndSaysWhetherAClientWasThere) {
    tolvane::testing::CapturedDiagnostics captured;
    IbkrBroker broker = disconnected_broker();
    broker.disconnect();
    broker.disconnect();
    EXPECT_TRUE(broker.shutdown()->load());
    EXPECT_EQ(captured.text(),
              "[ibkr] disconnect: setting shutdown flag\n[ibkr] disconnect: client already gone\n"
              "[ibkr] disconnect: setting shutdown flag\n[ibkr] disconnect: client already gone\n");
}

// The conId becomes the suggestion id as text, and the exchange shown is SMART even though a
// primary exchange is set. Security type STK maps to "Stock", and an unknown type is wrapped as
// Other("...").
TEST(IbkrSymbolSearch, ContractDescriptionToSuggestion) {
    tws::ContractDescription description;
    description.contract.con_id = 265598;
    description.contract.symbol = "AAPL";
    description.contract.sec_type = "STK";
    description.contract.primary_exchange = "NASDAQ";
    SymbolSuggestion expected{"265598", "AAPL", std::nullopt, "Stock", "Exchange(\"SMART\")", std::nullopt};
    EXPECT_EQ(suggestion_from_ibkr(description), expected);

    // Only description and security type change, so the second result differs from the first in
    // just those two fields.
    description.contract.description = "Apple Inc";
    description.contract.sec_type = "XYZ";
    const auto other = suggestion_from_ibkr(description);
    EXPECT_EQ(other.description, "Apple Inc");
    EXPECT_EQ(other.type, "Other(\"XYZ\")");
}

// The description comes from contract.description when it is set, and from long_name otherwise.
// The multiplier is parsed from text, a min_tick of zero or NaN gives no price increment, and
// trading-hours entries are joined with "; ".
TEST(IbkrInstrumentDetails, FirstDetailsToInstrument) {
    tws::ContractDetails details;
    details.contract.con_id = 8314;
    details.contract.symbol = "IBM";
    details.contract.sec_type = "STK";
    details.contract.currency = "USD";
    details.contract.multiplier = "100";
    details.min_tick = 0.01;
    details.long_name = "INTL BUSINESS MACHINES CORP";
    details.trading_hours = std::vector<std::string>{"20250101:0930-20250101:1600", "20250102:CLOSED"};

    Instrument expected;
    expected.id = "8314";
    expected.symbol = "IBM";
    expected.description = "INTL BUSINESS MACHINES CORP";
    expected.type = "Stock";
    expected.currency = "USD";
    expected.priceIncrement = 0.01;
    expected.multiplier = 100;
    expected.tradingHours = "20250101:0930-20250101:1600; 20250102:CLOSED";
    EXPECT_EQ(instrument_from_ibkr(details), expected);

    // contract.description wins over long_name even though long_name is still set. An empty
    // multiplier, a zero tick and absent hours all give absent fields.
    details.contract.description = "IBM common";
    details.contract.multiplier = "";
    details.min_tick = 0;
    details.trading_hours = std::nullopt;
    const Instrument second = instrument_from_ibkr(details);
    EXPECT_EQ(second.description, "IBM common");
    EXPECT_EQ(second.multiplier, std::nullopt);
    EXPECT_EQ(second.priceIncrement, std::nullopt);
    EXPECT_EQ(second.tradingHours, std::nullopt);

    // With both descriptions empty the result is an empty string, not absent. The text "x100" is
    // not a number, so it gives no multiplier, and an empty hours list gives "" where an absent
    // list gave no value.
    details.contract.description.clear();
    details.long_name.clear();
    details.contract.multiplier = "x100";
    details.min_tick = std::nan("");
    details.trading_hours = std::vector<std::string>{};
    const Instrument third = instrument_from_ibkr(details);
    EXPECT_EQ(third.description, "");
    EXPECT_EQ(third.multiplier, std::nullopt);
    EXPECT_EQ(third.priceIncrement, std::nullopt);
    EXPECT_EQ(third.tradingHours, "");
}
