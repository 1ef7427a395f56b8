/*
 * Runs one fixed sequence of events through BrokerState with TOLVANE_DEBUG set and compares every
 * line written to standard error with an exact expected text. The sequence runs in a death-test
 * child, so the switch is read by a fresh process. Standard error is redirected to a temporary
 * file, and the child's exit code carries the verdict back to the test.
 */
#include "state.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace tolvane;

namespace {

// Runs in a fresh child process (the debug switch is read once per process):
// applies a sequence with TOLVANE_DEBUG set and compares standard error.
[[noreturn]] void run_debug_sequence() {
    // Set before the first BrokerState is created.
    setenv("TOLVANE_DEBUG", "", 1);
    const std::string path = testing::TempDir() + "state_debug_stderr.txt";
    // Exit code 2 marks a failed redirect and 1 marks mismatched text; ExitedWithCode(0) rejects
    // both.
    if (!std::freopen(path.c_str(), "w", stderr)) std::_Exit(2);

    BrokerState s;
    event::Accounts accounts;
    AccountInfo a;
    a.id = "A";
    accounts.accounts = {a, AccountInfo{"B", {}, {}, {}, {}, {}}};
    // Positions and orders arrive before any account is current; the expected text shows them
    // applied only when the Accounts event makes A current ("Applying 1 buffered positions for
    // account A").
    s.apply_event(event::Positions{"A", {Position{}}});
    s.apply_event(event::Orders{"A", {Order{}, Order{}}});
    AccountMetrics m;
    m.equity = 100;
    m.openPl = -1.5e-7;
    // Metrics also arrive while no account is current; the expected text later reports
    // metrics_cached=true for A.
    s.apply_event(event::MetricsUpdate{m, "A"});
    accounts.current = a;
    s.apply_event(accounts);
    // Z is not in the two-account list, so only a "not found" line follows and A stays current;
    // the next switch to B still reports old A.
    s.apply_event(event::AccountSwitched{"Z"});
    s.apply_event(event::AccountSwitched{"B"});
    Instrument i;
    // The quote here and the newline in the field value check that the debug text escapes them.
    i.symbol = "AA\"PL";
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
    // Idle writes no line: the expected text ends with USER_SETTINGS.
    s.apply_event(event::Idle{});
    std::fflush(stderr);

    std::ifstream in(path);
    std::stringstream got;
    got << in.rdbuf();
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
    // Standard error is the redirected file, so a mismatch is shown on standard output.
    if (got.str() != expected) {
        std::fprintf(stdout, "got:\n%s", got.str().c_str());
        std::fflush(stdout);
        std::_Exit(1);
    }
    std::_Exit(0);
}

}  // namespace

TEST(BrokerStateDebug, EveryEventLineWithTheSwitchOn) {
    // The threadsafe style re-executes the test binary for the child instead of only forking, so
    // the child does not reuse the parent's process state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_debug_sequence(), testing::ExitedWithCode(0), "");
}
