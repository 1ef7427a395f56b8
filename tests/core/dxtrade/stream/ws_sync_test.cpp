#include "dxtrade/stream/ws.hpp"

#include "core/dxtrade/stream/ws_fake_socket.hpp"
#include "support/timing.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace tolvane;
using namespace tolvane::dxtrade;
using namespace tolvane::testing;
using platform::WsRead;
using std::chrono::milliseconds;

namespace {

const std::string id1 = "0f0e0d0c-0b0a-0908-0706-050403020100";
const std::string id2 = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

std::string accounts_envelope(const std::string& current) {
    return R"({"type":"ACCOUNTS","accountId":null,"body":{"currentAccount":{"id":")" + current +
           R"(","accountCode":"CODE","paperMoney":true},"availableAccounts":[{"id":")" + current +
           R"(","accountCode":"CODE","paperMoney":true}]}})";
}
std::string switched_envelope(const std::string& account) {
    return R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":")" + account + R"("}})";
}
const std::string unreadable_accounts = R"({"type":"ACCOUNTS","body":{"availableAccounts":null}})";

struct SyncRun {
    InitialSync sync;
    milliseconds took;
    std::shared_ptr<FakeSocketRecord> record;
};

Timings short_timings() {
    Timings t;
    t.sync_read_timeout = milliseconds(40);
    t.sync_accounts_deadline = milliseconds(5000);
    t.sync_settle = milliseconds(150);
    return t;
}

SyncRun run_sync(std::deque<WsRead> script, const Timings& timings = short_timings()) {
    auto record = std::make_shared<FakeSocketRecord>();
    FakeWebSocket socket(std::move(script), record);
    const auto started = std::chrono::steady_clock::now();
    auto sync = sync_initial_state(socket, timings);
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
    return {std::move(sync), took, record};
}

}  // namespace

TEST(WsInitialSync, AccountsFrameStartsTheSettleWhichStillApplies) {
    const auto run = run_sync({
        text_read("36|" + id1 + "|" + accounts_envelope("A1")),
        kind_read(WsRead::Kind::Timeout),
        text_read(id2 + "|" + accounts_envelope("A2")),
    });
    EXPECT_EQ(run.sync.tracking_id, id1) << "a later id does not replace one already held";
    ASSERT_TRUE(run.sync.state.current_account);
    EXPECT_EQ(run.sync.state.current_account->id, "A2") << "frames of the settle are applied";
    EXPECT_EQ(run.sync.state.status, "Connected");
    EXPECT_TRUE(run.sync.state.connected);
    // Ended by the settle after the accounts, before the first phase's deadline.
    EXPECT_GE(run.took, short_timings().sync_settle);
    EXPECT_LT(run.took, short_timings().sync_accounts_deadline);
    EXPECT_EQ(run.record->read_timeouts, std::vector<milliseconds>{milliseconds(40)});
}

TEST(WsInitialSync, LastTrackingIdOfTheFirstPhaseWins) {
    const auto run = run_sync({
        text_read(id1 + "|" + switched_envelope("A1")),
        kind_read(WsRead::Kind::Binary),
        text_read(id2),
        text_read("12|" + accounts_envelope("A1") + "|"),
        kind_read(WsRead::Kind::Close),
    });
    EXPECT_EQ(run.sync.tracking_id, id2);
    ASSERT_TRUE(run.sync.state.current_account);
    EXPECT_EQ(run.sync.state.current_account->id, "A1");
}

TEST(WsInitialSync, WholeFrameIsAppliedBeforeTheSettle) {
    // The account list in the middle of a frame: the messages after it still count.
    const auto run = run_sync({
        text_read(accounts_envelope("A1") + "|" + accounts_envelope("A2")),
        kind_read(WsRead::Kind::Close),
    });
    ASSERT_TRUE(run.sync.state.current_account);
    EXPECT_EQ(run.sync.state.current_account->id, "A2");
}

TEST(WsInitialSync, StreamEndOrSilenceStillGivesAConnectedState) {
    struct Case {
        const char* name;
        std::deque<WsRead> script;
        milliseconds at_least;
        milliseconds below;
    };
    Timings silent = short_timings();
    silent.sync_read_timeout = milliseconds(1000);
    silent.sync_accounts_deadline = milliseconds(50);
    const milliseconds read_timeout = silent.sync_read_timeout;
    const Case cases[] = {
        // Without waiting for a read's time-out.
        {"close at once", {kind_read(WsRead::Kind::Close)}, milliseconds(0), read_timeout},
        {"read error at once", {error_read()}, milliseconds(0), read_timeout},
        // One read waits its whole time-out although the deadline passes meanwhile.
        {"silent server", {}, read_timeout, read_timeout + scheduling_slack},
    };
    for (const auto& c : cases) {
        const auto run = run_sync(c.script, silent);
        EXPECT_EQ(run.sync.state.status, "Connected") << c.name;
        EXPECT_TRUE(run.sync.state.connected) << c.name;
        EXPECT_EQ(run.sync.tracking_id, "") << c.name;
        EXPECT_FALSE(run.sync.state.current_account) << c.name;
        EXPECT_GE(run.took, c.at_least) << c.name;
        EXPECT_LT(run.took, c.below) << c.name;
        EXPECT_EQ(run.record->reads, 1) << c.name;
    }
}

TEST(WsInitialSync, UnreadableAccountListDoesNotEndTheFirstPhase) {
    Timings timings = short_timings();
    timings.sync_accounts_deadline = milliseconds(300);
    const auto run = run_sync({text_read(unreadable_accounts)}, timings);
    EXPECT_GE(run.took, milliseconds(300));
    EXPECT_FALSE(run.sync.state.current_account);
}
