/*
 * Tests sync_initial_state, which reads a socket in two phases. The first phase runs until an
 * account list arrives, bounded by sync_accounts_deadline, and the second is a settle of
 * sync_settle during which later frames still apply. run_sync drives it over a FakeWebSocket,
 * times the call, and keeps either the InitialSync or the BrokerError. The cases cover tracking
 * ids, whole frames applied before the settle, stream ends and silence that leave a Connected
 * state with a fault, refusals that fail the sync, the debug lines, and envelopes split across
 * messages.
 */
#include "dxtrade/stream/ws.hpp"

#include "core/diagnostics_capture.hpp"
#include "core/dxtrade/stream/ws_fake_socket.hpp"
#include "support/timing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace tolvane;
using namespace tolvane::dxtrade;
using namespace tolvane::testing;
using platform::WsRead;
using std::chrono::milliseconds;

namespace {

// Two distinct tracking ids, so the tests can tell which one was kept.
const std::string id1 = "0f0e0d0c-0b0a-0908-0706-050403020100";
const std::string id2 = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

// A readable ACCOUNTS envelope whose current and only available account is the one given.
std::string accounts_envelope(const std::string& current) {
    return R"({"type":"ACCOUNTS","accountId":null,"body":{"currentAccount":{"id":")" + current +
           R"(","accountCode":"CODE","paperMoney":true},"availableAccounts":[{"id":")" + current +
           R"(","accountCode":"CODE","paperMoney":true}]}})";
}
// An ACCOUNT_SWITCHED envelope; it does not count as the account list.
std::string switched_envelope(const std::string& account) {
    return R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":")" + account + R"("}})";
}
// availableAccounts is null, so this is not read as an account list and the first phase goes on.
const std::string unreadable_accounts = R"({"type":"ACCOUNTS","body":{"availableAccounts":null}})";

struct SyncRun {
    // Left default-built when the sync failed.
    InitialSync sync;                  // when it succeeded
    // Set only when sync_initial_state returned an error.
    std::optional<BrokerError> error;  // when it failed
    // Wall time of the call, used to tell which deadline ended it.
    milliseconds took;
    // Outlives the stack socket, so reads and time-outs can be checked afterwards.
    std::shared_ptr<FakeSocketRecord> record;
};

// A 40 ms read time-out and a 150 ms settle, with a 5 s deadline far above both. A run that ends
// on the settle therefore finishes long before the first phase could time out.
Timings short_timings() {
    Timings t;
    t.sync_read_timeout = milliseconds(40);
    t.sync_accounts_deadline = milliseconds(5000);
    t.sync_settle = milliseconds(150);
    return t;
}

// The socket lives on this frame, and sync_initial_state only borrows it.
SyncRun run_sync(std::deque<WsRead> script, const Timings& timings = short_timings()) {
    auto record = std::make_shared<FakeSocketRecord>();
    FakeWebSocket socket(std::move(script), record);
    const auto started = std::chrono::steady_clock::now();
    auto sync = sync_initial_state(socket, timings);
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
    // The sync and error members are filled after the timing, so that moving the result cannot
    // affect the measured time.
    SyncRun run{{}, std::nullopt, took, record};
    if (sync) run.sync = std::move(*sync);
    else run.error = std::move(sync.error());
    return run;
}

}  // namespace

// The scripted Timeout falls inside the settle, and the frame after it is still applied.
TEST(WsInitialSync, AccountsFrameStartsTheSettleWhichStillApplies) {
    const auto run = run_sync({
        text_read("36|" + id1 + "|" + accounts_envelope("A1")),
        kind_read(WsRead::Kind::Timeout),
        text_read(id2 + "|" + accounts_envelope("A2")),
    });
    // The first id is kept even though the settle brings another.
    EXPECT_EQ(run.sync.tracking_id, id1) << "a later id does not replace one already held";
    ASSERT_TRUE(run.sync.state.current_account);
    EXPECT_EQ(run.sync.state.current_account->id, "A2") << "frames of the settle are applied";
    EXPECT_EQ(run.sync.state.status, "Connected");
    EXPECT_TRUE(run.sync.state.connected);
    EXPECT_FALSE(run.sync.fault);
    // Ended by the settle after the accounts, before the first phase's deadline.
    EXPECT_GE(run.took, short_timings().sync_settle);
    EXPECT_LT(run.took, short_timings().sync_accounts_deadline);
    // The read time-out is set once, to sync_read_timeout, for both phases.
    EXPECT_EQ(run.record->read_timeouts, std::vector<milliseconds>{milliseconds(40)});
}

// Before the account list, a later id replaces an earlier one: id1 rides with a switch, and a bare
// id2 then overrides it. The frame with the account list ends the phase, and the close ends the
// settle.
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

// A second account list in the same frame as the first is applied too, so A2 wins over A1.
TEST(WsInitialSync, WholeFrameIsAppliedBeforeTheSettle) {
    // The account list in the middle of a frame: the messages after it still count.
    const auto run = run_sync({
        text_read(accounts_envelope("A1") + "|" + accounts_envelope("A2")),
        kind_read(WsRead::Kind::Close),
    });
    ASSERT_TRUE(run.sync.state.current_account);
    EXPECT_EQ(run.sync.state.current_account->id, "A2");
}

TEST(WsInitialSync, StreamEndOrSilenceBeforeTheAccountsGivesAConnectedStateAndItsFault) {
    struct Case {
        const char* name;
        std::deque<WsRead> script;
        milliseconds at_least;
        milliseconds below;
        const char* fault;
    };
    const char* no_accounts = "WebSocket error: No account list arrived on the stream";
    Timings silent = short_timings();
    // The read time-out is far above the deadline, so the silent case shows that a read in
    // progress runs out its whole time-out.
    silent.sync_read_timeout = milliseconds(1000);
    silent.sync_accounts_deadline = milliseconds(50);
    // The time-out of the one read a silent server allows; for the other cases, it is the bound
    // they must stay below.
    const milliseconds read_timeout = silent.sync_read_timeout;
    const Case cases[] = {
        // Without waiting for a read's time-out.
        {"close at once", {kind_read(WsRead::Kind::Close)}, milliseconds(0), read_timeout, no_accounts},
        // The cause, rather than what it left missing.
        {"read error at once", {error_read()}, milliseconds(0), read_timeout,
         "WebSocket error: WebSocket protocol error: Connection reset without closing handshake"},
        // One read waits its whole time-out although the deadline passes meanwhile.
        {"silent server", {}, read_timeout, read_timeout + scheduling_slack, no_accounts},
    };
    for (const auto& c : cases) {
        const auto run = run_sync(c.script, silent);
        EXPECT_EQ(run.sync.state.status, "Connected") << c.name;
        EXPECT_TRUE(run.sync.state.connected) << c.name;
        EXPECT_EQ(run.sync.tracking_id, "") << c.name;
        EXPECT_FALSE(run.sync.state.current_account) << c.name;
        EXPECT_GE(run.took, c.at_least) << c.name;
        EXPECT_LT(run.took, c.below) << c.name;
        // One read only: a close or an error ends the sync at once, and in silence the deadline
        // passes during that first read.
        EXPECT_EQ(run.record->reads, 1) << c.name;
        ASSERT_TRUE(run.sync.fault) << c.name;
        EXPECT_EQ(run.sync.fault->kind(), BrokerError::Kind::WebSocket) << c.name;
        EXPECT_EQ(run.sync.fault->display(), c.fault) << c.name;
    }
}

// The unreadable list never ends the first phase. The sync waits the full 300 ms deadline through
// repeated 40 ms time-outs, then reports no account list.
TEST(WsInitialSync, UnreadableAccountListDoesNotEndTheFirstPhase) {
    Timings timings = short_timings();
    timings.sync_accounts_deadline = milliseconds(300);
    const auto run = run_sync({text_read(unreadable_accounts)}, timings);
    EXPECT_GE(run.took, milliseconds(300));
    EXPECT_FALSE(run.sync.state.current_account);
    ASSERT_TRUE(run.sync.fault);
    EXPECT_EQ(run.sync.fault->display(), "WebSocket error: No account list arrived on the stream");
}

// A refusal fails the sync outright rather than leaving a fault beside a state.
TEST(WsInitialSync, MessageRefusedForItsSizeFailsTheSyncInEitherPhase) {
    // The refused message held what the snapshot would lack: never a state to report.
    const std::string orders = R"({"type":"ORDERS","accountId":"A1","body":[]})";
    struct Case {
        const char* name;
        std::deque<WsRead> script;
        int reads;
        const char* line;
    };
    const Case cases[] = {
        {"before the account list", {text_read(id1 + "|" + orders), refused_read(), text_read(accounts_envelope("A1"))}, 2,
         "[ws] Initial sync (before the account list) ended: a message was refused: "
         "Space limit exceeded: Message too long\n"},
        {"after the account list", {text_read(accounts_envelope("A1")), refused_read(), text_read(orders)}, 2,
         "[ws] Initial sync (after the account list) ended: a message was refused: "
         "Space limit exceeded: Message too long\n"},
    };
    for (const auto& c : cases) {
        // Debugging is on so that the ended-because line is written and can be checked.
        DebugSwitch debug(true);
        CapturedDiagnostics diagnostics;
        const auto run = run_sync(c.script);
        ASSERT_TRUE(run.error) << c.name;
        EXPECT_EQ(run.error->kind(), BrokerError::Kind::WebSocket) << c.name;
        EXPECT_EQ(run.error->display(), "WebSocket error: Space limit exceeded: Message too long") << c.name;
        // Two reads: the refusal is the second, and the message scripted after it is never read.
        EXPECT_EQ(run.record->reads, c.reads) << c.name << ": nothing is read after the refusal";
        // Below the settle, which shows that even the after-the-list case stops without waiting it
        // out.
        EXPECT_LT(run.took, short_timings().sync_settle) << c.name << ": without waiting for a deadline";
        const std::string lines = diagnostics.take();
        EXPECT_NE(lines.find(c.line), std::string::npos) << c.name << "\n" << lines;
    }
}

// Unlike a refusal, these ends keep the state read so far. A fault says what may be missing,
// except when the settle ran out on its own.
TEST(WsInitialSync, OtherStreamEndsKeepTheStateNameTheFaultAndSayWhyWhenDebugging) {
    struct Case {
        const char* name;
        std::deque<WsRead> script;
        bool has_account;
        const char* line;
        const char* fault;  // nullptr: the state stands as a snapshot
    };
    const char* reset = "WebSocket error: WebSocket protocol error: Connection reset without closing handshake";
    const char* closed_early = "WebSocket error: The server closed the stream before the account's data was complete";
    // Expected when the settle runs out with part of an envelope still held.
    const char* cut = "WebSocket error: The stream ended inside a message: its rest never arrived";
    const Case cases[] = {
        {"reset before the account list", {error_read()}, false,
         "[ws] Initial sync (before the account list) ended: read error: "
         "WebSocket protocol error: Connection reset without closing handshake\n",
         reset},
        {"reset after the account list", {text_read(accounts_envelope("A1")), error_read()}, true,
         "[ws] Initial sync (after the account list) ended: read error: "
         "WebSocket protocol error: Connection reset without closing handshake\n",
         reset},
        // Closed before the settle was over: what follows the list may never have come.
        {"close after the account list", {text_read(accounts_envelope("A1")), kind_read(WsRead::Kind::Close)}, true,
         "[ws] Initial sync (after the account list) ended: the server sent a close message\n", closed_early},
        {"close after an empty account list",
         {text_read(R"({"type":"ACCOUNTS","body":{"availableAccounts":[]}})"), kind_read(WsRead::Kind::Close)}, false,
         "[ws] Initial sync (after the account list) ended: the server sent a close message\n", closed_early},
        {"settle over inside an envelope",
         {text_read(accounts_envelope("A1") + R"(|60|{"type":"POSITIONS","body":[{"symbol":"AAPL")")}, true, "", cut},
        {"close inside an envelope before the account list",
         {text_read(R"(90|{"type":"ACCOUNTS","body":{)"), kind_read(WsRead::Kind::Close)}, false,
         "[ws] Initial sync (before the account list) ended: the server sent a close message\n",
         "WebSocket error: No account list arrived on the stream"},
    };
    for (const auto& c : cases) {
        // Each case runs with debugging on and off; only with it on does the line appear, and off
        // nothing is written.
        for (const bool debugging : {true, false}) {
            DebugSwitch debug(debugging);
            CapturedDiagnostics diagnostics;
            const auto run = run_sync(c.script);
            // None of these ends is an error; all of them return a state.
            ASSERT_FALSE(run.error) << c.name << ": " << run.error->display();
            EXPECT_TRUE(run.sync.state.connected) << c.name;
            EXPECT_EQ(run.sync.state.current_account.has_value(), c.has_account) << c.name;
            EXPECT_EQ(run.sync.fault.has_value(), c.fault != nullptr) << c.name;
            if (c.fault && run.sync.fault) {
                EXPECT_EQ(run.sync.fault->display(), c.fault) << c.name;
            }
            const std::string lines = diagnostics.take();
            if (debugging) {
                EXPECT_NE(lines.find(c.line), std::string::npos) << c.name << "\n" << lines;
            } else {
                EXPECT_EQ(lines, "") << c.name;
            }
        }
    }
}

// The account list ends the first phase, so the rest of the cut envelope arrives during the settle
// and must be joined across three messages.
TEST(WsInitialSync, EnvelopeCutAcrossMessagesIsJoinedAndUnreadableOnesAreNoted) {
    // The accounts frame ends inside the positions envelope; the settle brings its
    // rest, cut once more, and an orders envelope that cannot be read.
    const std::string positions = R"({"type":"POSITIONS","accountId":"A1","body":[{"symbol":"AAPL","quantity":3}]})";
    const std::string orders = R"({"type":"ORDERS","accountId":"A1","body":[{"orderId":"O1","quantity":1e400}]})";
    // A length prefix built from the envelope's own size.
    const std::string prefix = std::to_string(positions.size()) + "|";
    // The frame stops 20 characters into the positions envelope, and the next two reads bring the
    // remaining pieces. The last read also carries a length-prefixed ORDERS envelope whose number
    // is too large to read.
    const auto run = run_sync({
        text_read("36|" + id1 + "|" + accounts_envelope("A1") + "|" + prefix + positions.substr(0, 20)),
        kind_read(WsRead::Kind::Timeout),
        text_read(positions.substr(20, 30)),
        text_read(positions.substr(50) + "|" + std::to_string(orders.size()) + "|" + orders),
    });
    ASSERT_FALSE(run.error) << run.error->display();
    EXPECT_FALSE(run.sync.fault) << run.sync.fault->display();
    ASSERT_EQ(run.sync.state.positions.size(), 1u);
    EXPECT_EQ(run.sync.state.positions[0].symbol, "AAPL");
    // Unreadable envelopes are recorded per account in gaps rather than as the sync's fault.
    const auto gap = run.sync.gaps.fault(std::string("A1"));
    ASSERT_TRUE(gap);
    EXPECT_TRUE(gap->display().starts_with("WebSocket error: Could not read the account's ORDERS message: "))
        << gap->display();
    EXPECT_FALSE(run.sync.gaps.fault(std::string("B2"))) << "another account's orders are not this one's";
}
