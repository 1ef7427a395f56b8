/*
 * Checks the status texts and pins the positions of several alternatives in BrokerEvent. A reorder
 * of the variant then fails to compile instead of changing printed output.
 */
#include "domain/events.hpp"
#include "domain/records.hpp"

#include <gtest/gtest.h>

#include <type_traits>
#include <variant>

using namespace tolvane;

TEST(Records, ShortLocateStatusTexts) {
    const std::pair<ShortLocateStatus, const char*> cases[] = {
        {ShortLocateStatus::Pending, "Pending"},   {ShortLocateStatus::Quoted, "Quoted"},
        {ShortLocateStatus::Accepted, "Accepted"}, {ShortLocateStatus::Declined, "Declined"},
        {ShortLocateStatus::Expired, "Expired"},   {ShortLocateStatus::Failed, "Failed"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(short_locate_status_text(status), text);
}

namespace {

// The position of E among BrokerEvent's alternatives.
template <class E, class... Alternatives>
constexpr std::size_t event_number(std::variant<Alternatives...>*) {
    std::size_t i = 0;
    ((std::is_same_v<E, Alternatives> ? false : (++i, true)) && ...);
    return i;
}
template <class E>
constexpr std::size_t event_number_v = event_number<E>(static_cast<BrokerEvent*>(nullptr));

// The event numbers are printed ("Discriminant(N)"), so their order is fixed.
static_assert(event_number_v<event::MetricsUpdate> == 2);
static_assert(event_number_v<event::Positions> == 4);
static_assert(event_number_v<event::PriceUpdate> == 6);
static_assert(event_number_v<event::Ladder> == 10);
static_assert(event_number_v<event::TimeAndSale> == 11);
static_assert(event_number_v<event::Idle> == 14);

}  // namespace
