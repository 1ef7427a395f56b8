// Request frames against field lists written from the protocol notes and the
// published place-order layout.

#include "tws/encoder.hpp"

#include "support/tws_fixtures.hpp"
#include "support/tws_wire.hpp"

#include <gtest/gtest.h>

namespace {

using tws::testing::Fields;
using tws::testing::frame;
using tws::testing::stock;

Fields fields_of(const std::optional<std::string>& bytes) {
    if (!bytes || bytes->size() < 4) return {};
    return tws::testing::fields_of_payload(bytes->substr(4));
}

TEST(TwsEncode, HandshakeAndSmallRequests) {
    EXPECT_EQ(tws::encode::handshake(), std::string("API\0\0\0\0\x09v100..176", 17));
    EXPECT_EQ(tws::encode::managed_accounts(), frame({"17", "1"}));
    EXPECT_EQ(tws::encode::positions(), frame({"61", "1"}));
    EXPECT_EQ(tws::encode::cancel_positions(), frame({"64", "1"}));
    EXPECT_EQ(tws::encode::all_open_orders(), frame({"16", "1"}));
    EXPECT_EQ(tws::encode::account_summary(9, "All", "NetLiquidation,$LEDGER:ALL"),
              frame({"62", "1", "9", "All", "NetLiquidation,$LEDGER:ALL"}));
    EXPECT_EQ(tws::encode::cancel_account_summary(9), frame({"63", "1", "9"}));
    EXPECT_EQ(tws::encode::pnl(10, "DU123", ""), frame({"92", "10", "DU123", ""}));
    EXPECT_EQ(tws::encode::cancel_pnl(10), frame({"93", "10"}));
    EXPECT_EQ(tws::encode::matching_symbols(11, "AAP"), frame({"81", "11", "AAP"}));
    EXPECT_EQ(tws::encode::cancel_order(168, 77, ""), frame({"4", "1", "77"}));
    EXPECT_EQ(tws::encode::cancel_order(176, 77, ""), frame({"4", "1", "77", ""}));
    EXPECT_EQ(tws::encode::start_api(176, -5), frame({"71", "2", "-5", ""}));
}

TEST(TwsEncode, ContractDetailsByVersion) {
    tws::Contract c = stock("AAPL");
    c.issuer_id = "ISS";
    const Fields base = {"9", "8", "12", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "0", "", ""};
    EXPECT_EQ(fields_of(tws::encode::contract_details(175, 12, c)), base);
    Fields with_issuer = base;
    with_issuer.push_back("ISS");
    EXPECT_EQ(fields_of(tws::encode::contract_details(176, 12, c)), with_issuer);
}

TEST(TwsEncode, TextsWithNulBytesAreRefused) {
    EXPECT_FALSE(tws::encode::matching_symbols(1, std::string("AA\0PL", 5)));
    EXPECT_FALSE(tws::encode::pnl(1, std::string("DU1\0" "93", 6), ""));
}

TEST(TwsEncode, PlaceOrderLayoutsByVersion) {
    tws::Order order;
    order.action = "BUY";
    order.total_quantity = 12.5;
    order.order_type = "LMT";
    order.lmt_price = 187.25;
    order.tif = "GTC";
    order.account = "DU123";
    const tws::Contract contract = stock("AAPL");

    struct Case {
        int version;
        std::size_t prefix;  // fields before the order id: the id, and the layout version below 145
        std::size_t total;
        const char* quantity;
    };
    for (const Case& c : {Case{176, 1, 115, "12.5"}, Case{151, 1, 110, "12.5"}, Case{144, 2, 108, "12.5"},
                          Case{126, 2, 103, "12.5"}}) {
        SCOPED_TRACE(c.version);
        const Fields f = fields_of(tws::encode::place_order(c.version, 1001, contract, order));
        ASSERT_EQ(f.size(), c.total);
        EXPECT_EQ(f[0], "3");
        if (c.prefix == 2) {
            EXPECT_EQ(f[1], "45");
        }
        const std::size_t at = c.prefix;  // index of the order id
        EXPECT_EQ(f[at], "1001");
        // Contract: conId, symbol, secType, lastTradeDate, strike, right, multiplier,
        // exchange, primaryExchange, currency, localSymbol, tradingClass, secIdType, secId.
        EXPECT_EQ(Fields(f.begin() + at + 1, f.begin() + at + 15),
                  (Fields{"0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "", ""}));
        // action, quantity, type, limit, aux, tif, ocaGroup, account, openClose, origin,
        // orderRef, transmit, parentId.
        EXPECT_EQ(Fields(f.begin() + at + 15, f.begin() + at + 28),
                  (Fields{"BUY", c.quantity, "LMT", "187.25", "", "GTC", "", "DU123", "", "0", "", "1", "0"}));
        // outsideRth, hidden
        EXPECT_EQ(f[at + 32], "0");
        EXPECT_EQ(f[at + 33], "0");
    }

    order.order_type = "MKT";
    order.lmt_price.reset();
    order.total_quantity = 100;
    order.outside_rth = true;
    const Fields market = fields_of(tws::encode::place_order(176, 7, contract, order));
    EXPECT_EQ(market[17], "100");
    EXPECT_EQ(market[18], "MKT");
    EXPECT_EQ(market[19], "");
    EXPECT_EQ(market[33], "1");
}

// Below 145 the frame carries message version 45, and the gateway reads the
// fields of that layout as far as its own version goes.
TEST(TwsEncode, PlaceOrderBelow145IsTheVersion45Layout) {
    tws::Order order;
    order.action = "BUY";
    order.total_quantity = 12.5;
    order.order_type = "LMT";
    order.lmt_price = 187.25;
    order.tif = "GTC";
    order.account = "DU123";

    const Fields at_144 = {
        "3", "45", "1001",
        // conId, symbol, secType, lastTradeDate, strike, right, multiplier, exchange,
        // primaryExchange, currency, localSymbol, tradingClass, secIdType, secId
        "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "", "",
        // action, totalQuantity, orderType, lmtPrice, auxPrice
        "BUY", "12.5", "LMT", "187.25", "",
        // tif, ocaGroup, account, openClose, origin, orderRef, transmit, parentId,
        // blockOrder, sweepToFill, displaySize, triggerMethod, outsideRth, hidden
        "GTC", "", "DU123", "", "0", "", "1", "0", "0", "0", "0", "0", "0", "0",
        // sharesAllocation, discretionaryAmt, goodAfterTime, goodTillDate, faGroup,
        // faMethod, faPercentage, faProfile, modelCode
        "", "0", "", "", "", "", "", "", "",
        // shortSaleSlot, designatedLocation, exemptCode
        "0", "", "-1",
        // ocaType, rule80A, settlingFirm, allOrNone, minQty, percentOffset, eTradeOnly,
        // firmQuoteOnly, nbboPriceCap, auctionStrategy, startingPrice, stockRefPrice,
        // delta, stockRangeLower, stockRangeUpper, overridePercentageConstraints
        "0", "", "", "0", "", "", "0", "0", "", "0", "", "", "", "", "", "0",
        // volatility, volatilityType, deltaNeutralOrderType, deltaNeutralAuxPrice,
        // continuousUpdate, referencePriceType, trailStopPrice, trailingPercent
        "", "", "", "", "0", "", "", "",
        // scaleInitLevelSize, scaleSubsLevelSize, scalePriceIncrement, scaleTable,
        // activeStartTime, activeStopTime
        "", "", "", "", "", "",
        // hedgeType, optOutSmartRouting, clearingAccount, clearingIntent, notHeld,
        // deltaNeutralContract, algoStrategy, algoId, whatIf, miscOptions, solicited,
        // randomizeSize, randomizePrice
        "", "0", "", "", "0", "0", "", "", "0", "", "0", "0", "0",
        // conditions, adjustedOrderType, triggerPrice, lmtPriceOffset, adjustedStopPrice,
        // adjustedStopLimitPrice, adjustedTrailingAmount, adjustableTrailingUnit
        "0", "", "", "", "", "", "", "0",
        // extOperator, softDollarTier name and value, cashQty
        "", "", "", "",
        // mifid2DecisionMaker, mifid2DecisionAlgo (138), mifid2ExecutionTrader,
        // mifid2ExecutionAlgo (139), dontUseAutoPriceForHedge (141)
        "", "", "", "", "0",
    };
    EXPECT_EQ(fields_of(tws::encode::place_order(144, 1001, stock("AAPL"), order)), at_144);

    // 126 reads neither the MiFID fields nor dontUseAutoPriceForHedge.
    const Fields at_126(at_144.begin(), at_144.end() - 5);
    EXPECT_EQ(fields_of(tws::encode::place_order(126, 1001, stock("AAPL"), order)), at_126);
}

TEST(TwsEncode, FractionalQuantitiesNeedVersion101) {
    tws::Order order;
    order.total_quantity = 0.5;
    EXPECT_TRUE(tws::encode::place_order_refusal(100, order));
    EXPECT_FALSE(tws::encode::place_order_refusal(101, order));
    order.total_quantity = 3;
    EXPECT_FALSE(tws::encode::place_order_refusal(100, order));
    EXPECT_EQ(fields_of(tws::encode::place_order(100, 1, stock("A"), order))[18], "3");  // after the layout version
}

}  // namespace
