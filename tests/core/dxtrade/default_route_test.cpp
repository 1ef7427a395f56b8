/*
 * Checks that the default stock route key is built from the account id, and that the route check
 * looks only for the key of the current account in the user settings. So the check is false with
 * no current account, and false again after a switch to an account whose key is absent.
 */
#include "dxtrade/default_route.hpp"

#include <gtest/gtest.h>

using namespace tolvane;
using tolvane::dxtrade::default_stock_route_key;
using tolvane::dxtrade::has_default_stock_route;

namespace {

AccountInfo account(std::string id) {
    AccountInfo a;
    a.id = std::move(id);
    return a;
}

}  // namespace

TEST(DefaultStockRoute, KeyNamesTheAccount) {
    EXPECT_EQ(default_stock_route_key("A1"), "DEFAULT_ORDER_ROUTE_A1 STOCK");
    EXPECT_EQ(default_stock_route_key(""), "DEFAULT_ORDER_ROUTE_ STOCK");
}

TEST(DefaultStockRoute, LooksOnlyForTheCurrentAccountsKey) {
    BrokerState s;
    EXPECT_FALSE(has_default_stock_route(s));

    s.apply_event(event::UserSettings{{{"DEFAULT_ORDER_ROUTE_A STOCK", ""}}});
    EXPECT_FALSE(has_default_stock_route(s));  // no current account

    event::Accounts accounts;
    accounts.accounts = {account("A"), account("AB")};
    accounts.current = account("A");
    s.apply_event(std::move(accounts));
    EXPECT_TRUE(has_default_stock_route(s));  // an empty route counts

    // The key for A is still stored, but AB has no key of its own, so a key that only shares a
    // prefix does not count.
    s.apply_event(event::AccountSwitched{"AB"});
    EXPECT_FALSE(has_default_stock_route(s));
}
