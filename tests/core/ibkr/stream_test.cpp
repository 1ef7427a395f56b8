/*
 * Tests two pure helpers behind the IBKR event stream, fed with messages built by the tws
 * fixtures. OrderUpdateTracker merges order-status and open-order messages per order id, and
 * returns an order only once that id's open order has been seen. pnl_metrics lays a P&L update
 * over the last account summary to produce the metrics sent out.
 */
#include "ibkr/stream.hpp"

#include "support/tws_fixtures.hpp"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::ibkr;
using tws::testing::open_order;
using tws::testing::order_status;

// Statuses that arrive before the open order return nothing but are kept: the first open order
// comes out WORKING with filled quantity 2, taken from the latest status.
TEST(IbkrOrderUpdates, StatusWaitsForItsOpenOrderAndLaterUpdatesCombine) {
    OrderUpdateTracker tracker;
    EXPECT_EQ(tracker.apply(order_status(1, "Submitted", 0)), std::nullopt);
    EXPECT_EQ(tracker.apply(order_status(1, "Submitted", 2)), std::nullopt);

    auto first = tracker.apply(open_order(1, {.quantity = 10}));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, "WORKING");
    EXPECT_EQ(first->filledQuantity, 2);

    auto filled = tracker.apply(order_status(1, "Filled", 10));
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->status, "FILLED");
    EXPECT_EQ(filled->quantity, 10);

    // A newer open order replaces the stored one; the status stays.
    auto amended = tracker.apply(open_order(1, {.quantity = 12}));
    ASSERT_TRUE(amended);
    EXPECT_EQ(amended->quantity, 12);
    EXPECT_EQ(amended->status, "FILLED");
    auto again = tracker.apply(order_status(1, "Filled", 12));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->quantity, 12);
}

// An open order with no status yet is PENDING with no filled quantity. Notices, executions and
// commission reports all return nothing.
TEST(IbkrOrderUpdates, OpenOrderWithoutStatusAndIgnoredKinds) {
    OrderUpdateTracker tracker;
    auto bare = tracker.apply(open_order(2, {.quantity = 5}));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, "PENDING");
    EXPECT_EQ(bare->filledQuantity, std::nullopt);
    EXPECT_EQ(tracker.apply(tws::Notice{2, 202, "Order Canceled", ""}), std::nullopt);
    EXPECT_EQ(tracker.apply(tws::Execution{1, 2, "e1"}), std::nullopt);
    EXPECT_EQ(tracker.apply(tws::CommissionReport{"e1"}), std::nullopt);
    // Ids are kept apart.
    EXPECT_EQ(tracker.apply(order_status(3, "Filled", 5)), std::nullopt);
}

// pnl_metrics copies the summary's fields except openPl and dayClosedPl, which come only from the
// update. dayNetPl is the update's first value, and settledFunds and dayOpenPl stay empty.
TEST(IbkrPnl, ComposesSummaryAndUpdateByServerVersion) {
    AccountMetrics summary;
    summary.availableFunds = 1;
    summary.openPl = 100;  // never taken from the summary
    summary.equity = 3;
    summary.initialMargin = 4;
    summary.maintenanceMargin = 5;
    summary.netLiquidation = 6;
    summary.cashWithoutLoan = 7;
    summary.stockBuyingPower = 8;
    summary.dayClosedPl = 200;  // nor this

    struct Case {
        tws::PnlUpdate update;
        std::optional<double> open;
        double closed;
    };
    // A missing closed value becomes 0.0 while a missing open value stays absent, so the two
    // absences are treated differently.
    const Case cases[] = {
        {{-12.5, std::nullopt, std::nullopt}, std::nullopt, 0.0},  // below 129
        {{-12.5, 30.0, std::nullopt}, 30.0, 0.0},                  // 129 to 134
        {{-12.5, 30.0, 4.0}, 30.0, 4.0},                           // from 135
    };
    for (const auto& c : cases) {
        const AccountMetrics m = pnl_metrics(summary, c.update);
        EXPECT_EQ(m.openPl, c.open);
        EXPECT_EQ(m.dayClosedPl, c.closed);
        EXPECT_EQ(m.dayNetPl, -12.5);
        EXPECT_EQ(m.availableFunds, 1);
        EXPECT_EQ(m.stockBuyingPower, 8);
        EXPECT_EQ(m.settledFunds, std::nullopt);
        EXPECT_EQ(m.dayOpenPl, std::nullopt);
    }

    // With no summary, only the three P&L fields are set and every other field keeps its default.
    AccountMetrics expected;
    expected.openPl = 30.0;
    expected.dayClosedPl = 4.0;
    expected.dayNetPl = 1.0;
    EXPECT_EQ(pnl_metrics(std::nullopt, {1.0, 30.0, 4.0}), expected);
}
