/*
 * Checks that each short-locate status has its display text and that several event types sit at
 * fixed alternative indices of the BrokerEvent variant.
 */
#include "events.hpp"
#include "records.hpp"

#include <gtest/gtest.h>

using namespace tolvane;

TEST(Records, ShortLocateStatusTexts) {
    const std::pair<ShortLocateStatus, const char*> cases[] = {
        {ShortLocateStatus::Pending, "Pending"},   {ShortLocateStatus::Quoted, "Quoted"},
        {ShortLocateStatus::Accepted, "Accepted"}, {ShortLocateStatus::Declined, "Declined"},
        {ShortLocateStatus::Expired, "Expired"},   {ShortLocateStatus::Failed, "Failed"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(short_locate_status_text(status), text);
}

// Reordering the BrokerEvent type list changes these index() values and fails this test; the
// skipped numbers are alternatives not checked here.
TEST(Records, EventNumbersAreVariantIndices) {
    EXPECT_EQ(BrokerEvent(event::MetricsUpdate{}).index(), 2u);
    EXPECT_EQ(BrokerEvent(event::Positions{}).index(), 4u);
    EXPECT_EQ(BrokerEvent(event::PriceUpdate{}).index(), 6u);
    EXPECT_EQ(BrokerEvent(event::Ladder{}).index(), 10u);
    EXPECT_EQ(BrokerEvent(event::TimeAndSale{}).index(), 11u);
    EXPECT_EQ(BrokerEvent(event::Idle{}).index(), 14u);
}
