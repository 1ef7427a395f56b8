/*
 * Feeds BrokerState one event of each state-changing kind with the debug switch on, and compares
 * every captured diagnostic line. The switch is made before the capture, so at the end the capture
 * is removed first and the variable is unset after it.
 */
#include "domain/state.hpp"

#include "core/diagnostics_capture.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tolvane;

TEST(BrokerStateDebug, EveryEventLineWithTheSwitchOn) {
    tolvane::testing::DebugSwitch debug(true);
    tolvane::testing::CapturedDiagnostics captured;

    BrokerState s;
    event::Accounts accounts;
    AccountInfo a;
    a.id = "A";
    accounts.accounts = {a, AccountInfo{"B", {}, {}, {}, {}, {}}};
    // Positions and orders that arrive before any accounts event are buffered and log nothing
    // until the accounts event applies them.
    s.apply_event(event::Positions{"A", {Position{}}});
    s.apply_event(event::Orders{"A", {Order{}, Order{}}});
    AccountMetrics m;
    m.equity = 100;
    m.openPl = -1.5e-7;
    // With no current account the metrics line reports matches=true. Doubles print with a decimal
    // point or an exponent, as 100.0 and -1.5e-7.
    s.apply_event(event::MetricsUpdate{m, "A"});
    accounts.current = a;
    s.apply_event(accounts);
    // Z is not in the accounts list, so only the not-found line follows.
    s.apply_event(event::AccountSwitched{"Z"});
    // B has no cached metrics, hence metrics_cached=false.
    s.apply_event(event::AccountSwitched{"B"});
    Instrument i;
    i.symbol = "AA\"PL";
    // Quotes and newlines are shown escaped in the logged symbol and map.
    i.additionalFields = std::unordered_map<std::string, std::string>{{"k", "v\n"}};
    s.apply_event(event::Instruments{{i, Instrument{}}});
    Quote q;
    q.symbol = "AAPL";
    q.bid = 10;
    s.apply_event(event::PriceUpdate{q});
    s.apply_event(event::ShortLocateDestinations{{"D1", "D2"}});
    ShortLocateRequest r;
    r.id = "7";
    r.symbol = "X";
    r.status = ShortLocateStatus::Declined;
    s.apply_event(event::ShortLocateUpdate{r});
    s.apply_event(event::OrderRejection{"K", "X", "no funds"});
    s.apply_event(event::DefaultRoutes{{{"A", {{"STOCK", "R"}}}}});
    s.apply_event(event::UserSettings{{{"a", "1"}}});
    // Idle logs nothing; the expected text ends with the settings line.
    s.apply_event(event::Idle{});

    const std::string expected =
        "[state] ACCOUNT_METRICS accountId=\"A\" current=None matches=true\n"
        "[state] Metrics values: equity=Some(100.0) bp=None openPl=Some(-1.5e-7) dayRpl=None\n"
        "[state] ACCOUNTS: old_current=None new_current=Some(\"A\") available=2\n"
        "[state] Account changed \u2014 metrics_cached=true\n"
        "[state] Applying 1 buffered positions for account A\n"
        "[state] Applying 2 buffered orders for account A\n"
        "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=Z\n"
        "[state] ACCOUNT_SWITCHED: account Z not found in accounts list\n"
        "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=B\n"
        "[state] Switched to account B, same=false, metrics_cached=false\n"
        "[state] INSTRUMENT sym=Some(\"AA\\\"PL\") additionalFields=Some({\"k\": \"v\\n\"})\n"
        "[state] INSTRUMENT sym=None additionalFields=None\n"
        "[state] PRICE_UPDATE symbol=AAPL bid=Some(10.0) ask=None last=None\n"
        "[state] SHORT_LOCATE_DESTINATIONS: [\"D1\", \"D2\"]\n"
        "[state] SHORT_LOCATE_UPDATE: id=7 symbol=X status=Declined\n"
        "[state] ORDER_REJECTION: code=K symbol=X reason=no funds\n"
        "[state] DEFAULT_ROUTES: {\"A\": {\"STOCK\": \"R\"}}\n"
        "[state] USER_SETTINGS: 1 keys\n";
    EXPECT_EQ(captured.text(), expected);
}
