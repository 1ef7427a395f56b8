// The client against a scripted gateway: lost connections, bad frames,
// silence, release, and many requests at once.

#include "tws/client.hpp"

#include "support/test_socket.hpp"
#include "support/tws_fixtures.hpp"
#include "tws/gateway_peer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tws::testing::Fields;
using tws::testing::GatewayPeer;
using tws::testing::order_status_message;
using tws::testing::PeerConnection;
using tws::testing::position_message;
using tws::testing::quick;
using tws::testing::stock;

// An empty `part` always matches, since find("") returns 0 on any string.
bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// After the P&L and order-update subscriptions and a positions request are
// open, the gateway does `end` to the connection.
void expect_everything_closes(const std::function<void(PeerConnection&)>& end, std::string_view expected_text) {
    // The gateway thread holds off until the client has opened the P&L subscription, the
    // order-update subscription and the positions request, so the loss lands while all three
    // streams are live rather than before they are registered.
    std::promise<void> opened;
    // The script reads exactly two frames before ending the connection; the order-update
    // subscription puts no frame of its own in between.
    GatewayPeer peer([&](PeerConnection& conn) {
        conn.start(176);
        opened.get_future().wait();
        // The 500 ms caps keep the script going if a frame never arrives, so the test still
        // reaches `end` instead of stalling.
        conn.read_frame(500ms);  // P&L request
        conn.read_frame(500ms);  // positions request
        // `end` is what each test varies: a reset, an orderly close, or bytes with a bad length
        // prefix.
        end(conn);
        // After ending the connection the peer waits up to 1 s for the client to let go of it.
        conn.wait_closed(1s);
    });
    // The 5 s reply time-out is longer than the 3 s waits below, so a stream that ends within 3 s
    // ended because of the loss, not because the gateway was slow to answer.
    auto client = tws::Client::connect(peer.address(), 1, quick(5000ms));
    ASSERT_TRUE(client) << client.error().message;
    auto pnl = (*client)->subscribe_pnl("DU111", "");
    auto updates = (*client)->subscribe_order_updates();
    auto positions = (*client)->request_positions();
    ASSERT_TRUE(pnl && updates && positions);
    // Both next() calls block, so they run on their own threads; the test then checks that the
    // loss wakes each of them.
    auto blocked_pnl = std::async(std::launch::async, [&] { return pnl->next(); });
    auto blocked_positions = std::async(std::launch::async, [&] { return positions->next(); });
    // From here the gateway reads its two frames and ends the connection while both readers may
    // already be waiting.
    opened.set_value();
    ASSERT_EQ(blocked_pnl.wait_for(3s), std::future_status::ready);
    ASSERT_EQ(blocked_positions.wait_for(3s), std::future_status::ready);
    // A blocked next() reports only that its stream is over (false); the reason is read from the
    // order-update stream below.
    EXPECT_FALSE(blocked_pnl.get());
    EXPECT_FALSE(blocked_positions.get());
    // try_next() does not wait: by now both blocked readers have returned, so the loss is already
    // recorded and comes back as this stream's error.
    auto polled = updates->try_next();
    ASSERT_FALSE(polled);
    EXPECT_TRUE(contains(polled.error().message, expected_text)) << polled.error().message;
    // Every later request is refused with the one real reason.
    auto after = (*client)->request_positions();
    ASSERT_FALSE(after);
    EXPECT_TRUE(contains(after.error().message, "not connected: ")) << after.error().message;
    EXPECT_TRUE(contains(after.error().message, expected_text)) << after.error().message;
    auto subscription = (*client)->subscribe_order_updates();
    ASSERT_FALSE(subscription);
    // A subscription and an order placement made after the loss carry exactly the same text as the
    // refused positions request.
    EXPECT_EQ(subscription.error().message, after.error().message);
    // An empty Contract and Order are enough here, since only the refusal's text is compared.
    auto placed = (*client)->place_order(1, tws::Contract{}, tws::Order{});
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().message, after.error().message);
}

TEST(TwsClientLoss, ResetClosesEveryStream) {
    // Under wine a reset that beats the reader's recv() reads as an orderly end:
    // there only the closing of every stream, with one reason, can be checked.
    const std::string_view reason =
        tolvane::testing::wine_loses_early_resets() ? "connection to the gateway lost: " : "connection reset";
    // reset() ends the peer's side with a TCP reset rather than an orderly end.
    expect_everything_closes([](PeerConnection& c) { c.reset(); }, reason);
}

TEST(TwsClientLoss, EndOfStreamClosesEveryStream) {
    // The expected text leaves off the trailing ": ", and contains() matches it either way.
    expect_everything_closes([](PeerConnection& c) { c.close(); }, "connection to the gateway lost");
}

TEST(TwsClientLoss, OutOfRangeFrameLengthsEndTheConnection) {
    // The four-byte prefixes are big-endian lengths, as with_length() writes them: 0xFFFFFFFF,
    // 0x01000000 (16,777,216) and zero. The explicit length of 4 keeps the NUL bytes; "\0\0\0\0"
    // alone would make an empty string.
    for (const std::string& prefix : {std::string("\xff\xff\xff\xff", 4), std::string("\x01\x00\x00\x00", 4),
                                     std::string("\0\0\0\0", 4)}) {
        // The first byte as a number (255, 1 or 0) tells a failure which prefix it came from.
        SCOPED_TRACE(static_cast<unsigned>(static_cast<unsigned char>(prefix[0])));
        // "junk" follows the prefix so that bytes do arrive after the length. The lambda captures
        // `prefix` by reference, which is sound because expect_everything_closes returns only
        // after the peer has finished.
        expect_everything_closes([&](PeerConnection& c) { c.send_raw(prefix + "junk"); }, "frame length");
    }
}

// The gateway ends the connection right after an answer's end marker, and the
// client asks again at once. Whatever wins the race (the reader seeing the end,
// or a write failing first), nothing succeeds quietly and every request names
// the one recorded reason.
TEST(TwsClientLoss, RequestsRightAfterTheLossShareOneReason) {
    // Both ways of ending are tried: false closes the connection in order, true resets it.
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        // Twenty-five rounds per kind give the race between the reader seeing the end and a write
        // failing many chances to fall either way.
        for (int round = 0; round < 25; ++round) {
            GatewayPeer peer([&](PeerConnection& conn) {
                conn.start(176);
                conn.read_frame();
                conn.send(position_message("DU111", "AAPL", "5"));
                conn.send({"62", "1"});
                // The connection ends right after the end marker ("62", "1") of the single
                // position row, with no further reads by the peer.
                reset ? conn.reset() : conn.close();
            });
            auto client = tws::Client::connect(peer.address(), 1, quick(5000ms));
            ASSERT_TRUE(client) << client.error().message;
            {
                // The positions stream lives only in this block, so it is gone before the three
                // requests below are made.
                auto positions = (*client)->request_positions();
                ASSERT_TRUE(positions) << positions.error().message;
                // Items are read up to the PositionsEnd marker, so the whole answer has arrived
                // before the client asks again.
                while (auto item = positions->next())
                    if (std::holds_alternative<tws::PositionsEnd>(*item)) break;
            }
            // A refusal's text, or the end of a stream that was opened in time.
            const auto reason_of = [](auto&& result) -> std::string {
                std::string text;
                if (!result) {
                    text = result.error().message;
                } else if (result->next_for(3s)) {
                    return "an item after the loss";
                } else {
                    auto end = result->try_next();
                    text = end ? "the stream did not end" : end.error().message;
                }
                // The prefix is 15 characters long. Removing it lets a refusal ("not connected:
                // X") and a stream's own end ("X") compare equal.
                if (text.starts_with("not connected: ")) text.erase(0, 15);
                return text;
            };
            // Each request can lose the race differently: one may be refused outright while
            // another is accepted and then ended. Both forms collapse to the same reason.
            const std::string orders = reason_of((*client)->request_all_open_orders());
            const std::string updates = reason_of((*client)->subscribe_order_updates());
            const std::string pnl = reason_of((*client)->subscribe_pnl("DU111", ""));
            // This holds for the reset rounds too: both kinds of loss must be reported under this
            // prefix here.
            EXPECT_TRUE(orders.starts_with("connection to the gateway lost: ")) << orders;
            EXPECT_EQ(updates, orders);
            EXPECT_EQ(pnl, orders);
            // The test stops at the first failing round, so one fault is not reported 25 times
            // over.
            if (HasFailure()) return;
        }
    }
}

// The peer reads only the P&L subscription's frame, then reports whether the client closed the
// connection within 3 s.
TEST(TwsClientLoss, ReleaseUnblocksReceiversAndClosesTheSocket) {
    std::promise<bool> peer_saw_close;
    GatewayPeer peer([&](PeerConnection& conn) {
        conn.start(176);
        conn.read_frame();
        peer_saw_close.set_value(conn.wait_closed(3s));
    });
    auto client = tws::Client::connect(peer.address(), 1, quick());
    ASSERT_TRUE(client) << client.error().message;
    auto pnl = (*client)->subscribe_pnl("DU111", "");
    auto updates = (*client)->subscribe_order_updates();
    ASSERT_TRUE(pnl && updates);
    auto blocked = std::async(std::launch::async, [&] { return pnl->next(); });
    // The 100 ms gives the async next() time to start waiting before the client is released.
    std::this_thread::sleep_for(100ms);
    // This drops the test's shared_ptr to the client, not a stream. The waiting P&L reader must
    // then return, and the order-update stream must end with a "released" error.
    client->reset();
    ASSERT_EQ(blocked.wait_for(3s), std::future_status::ready);
    EXPECT_FALSE(blocked.get());
    auto polled = updates->try_next();
    ASSERT_FALSE(polled);
    EXPECT_TRUE(contains(polled.error().message, "released")) << polled.error().message;
    // A true result shows that releasing the client also closed its socket toward the gateway.
    EXPECT_TRUE(peer_saw_close.get_future().get());
    pnl->cancel();  // the client is gone: nothing to send, nothing to crash
}

TEST(TwsClientSilence, RequestStreamsGiveUpAfterTheReplyTimeout) {
    GatewayPeer peer([](PeerConnection& conn) {
        conn.start(176);
        conn.wait_closed(10s);
    });
    // The peer never answers, so every request below depends on the 200 ms reply time-out.
    auto client = tws::Client::connect(peer.address(), 1, quick(200ms));
    ASSERT_TRUE(client) << client.error().message;
    const auto started = std::chrono::steady_clock::now();

    auto positions = (*client)->request_positions();
    ASSERT_TRUE(positions);
    EXPECT_FALSE(positions->next());
    auto after = positions->try_next();
    ASSERT_FALSE(after);
    // The time-out is named in milliseconds in the error text; compare "within 1 s" for the 1000
    // ms case further down.
    EXPECT_EQ(after.error().message, "no answer from the gateway within 200 ms");
    EXPECT_TRUE(after.error().timed_out);

    auto orders = (*client)->request_all_open_orders();
    ASSERT_TRUE(orders);
    // The 10 s wait is far longer than the 200 ms reply time-out; the elapsed-time check below
    // uses it to prove that the time-out, not this wait, ended the stream.
    const auto orders_wait = 10s;
    EXPECT_FALSE(orders->next_for(orders_wait));

    auto summary = (*client)->request_account_summary("All", "NetLiquidation");
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->next());

    auto cancel = (*client)->cancel_order(5, "");
    ASSERT_TRUE(cancel);
    EXPECT_FALSE(cancel->next());

    // No reply at all is a failure, not a search without matches.
    auto symbols = (*client)->matching_symbols("AAPL");
    ASSERT_FALSE(symbols);
    EXPECT_TRUE(symbols.error().timed_out);
    EXPECT_TRUE(contains(symbols.error().message, "no answer from the gateway")) << symbols.error().message;

    auto details = (*client)->contract_details(tws::Contract{});
    ASSERT_FALSE(details);
    EXPECT_TRUE(contains(details.error().message, "no answer from the gateway")) << details.error().message;

    // The open orders gave up after the reply time-out, not after their own wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, orders_wait);

    // Subscriptions wait on; a short bounded wait just comes back empty.
    auto pnl = (*client)->subscribe_pnl("DU111", "");
    // A P&L subscription is not bound by the reply time-out. next_for() returns empty after 300
    // ms, yet try_next() still succeeds with no item, meaning the stream is open.
    ASSERT_TRUE(pnl);
    EXPECT_FALSE(pnl->next_for(300ms));
    auto still = pnl->try_next();
    ASSERT_TRUE(still) << still.error().message;
    EXPECT_FALSE(*still);
}

// A gateway answers one request with an item every `drip_gap`, `drip_count` times,
// and never ends it, against a client whose reply time-out is `drip_timeout`.
// The gap leaves a loaded machine most of the time-out to deliver each item in,
// and the drip outlasts the time-out by more than that, so both outcomes stand
// apart however late the threads run.
constexpr auto drip_gap = 100ms;
// Sixteen items at 100 ms apart last about 1600 ms, against a 1000 ms time-out.
constexpr int drip_count = 16;
constexpr auto drip_timeout = 1000ms;
// With these numbers: 4 gaps are 400 ms, which is less than 1000 ms, and 16 gaps are 1600 ms,
// which is more than 1000 + 400 = 1400 ms. Items that restart the time-out keep the stream alive
// for all 16. Items that do not restart it let the stream time out after about 10 items.
static_assert(drip_gap * 4 < drip_timeout && drip_gap * drip_count > drip_timeout + drip_gap * 4);

// Gives how many items the stream handed out and why it ended.
template <class T>
std::pair<int, tws::Error> dripped_answer(const std::function<Fields(const Fields& request)>& item,
                                          const std::function<tws::Result<tws::Stream<T>>(tws::Client&)>& request) {
    // The gateway never sends an end marker, so every case ends by time-out. What varies is how
    // many items arrive before that.
    GatewayPeer peer([&](PeerConnection& conn) {
        conn.start(176);
        // The fallback of three empty fields lets `item` read asked[2], as the summary rows do,
        // even when no request frame was read.
        const Fields asked = conn.read_frame().value_or(Fields{"", "", ""});
        for (int i = 0; i < drip_count; ++i) {
            std::this_thread::sleep_for(drip_gap);
            conn.send(item(asked));
        }
        conn.wait_closed(3s);
    });
    auto client = tws::Client::connect(peer.address(), 1, quick(drip_timeout));
    // A count of -1 marks a failed connection or request; the EXPECT_GE(count, 1) check in the
    // caller then fails with the returned error.
    if (!client) return {-1, client.error()};
    auto stream = request(**client);
    if (!stream) return {-1, stream.error()};
    int count = 0;
    while (stream->next()) ++count;
    // next() returns false once the stream ends. An end without an error shows up as "the stream
    // did not end".
    auto end = stream->try_next();
    return {count, end ? tws::Error{"the stream did not end"} : end.error()};
}

// Each case pairs a kind of item with a request. `counts` says whether that item should restart
// the request's reply time-out.
TEST(TwsClientSilence, OnlyARequestsOwnAnswersRestartItsReplyTimeout) {
    // An informational notice whose request id is -1, so it belongs to no request.
    const auto notice = [](const Fields&) {
        return Fields{"4", "2", "-1", "2104", "Market data farm connection is OK:usfarm", ""};
    };
    // An order status is not part of the open-orders answer's rows, yet it counts as that
    // request's own answer here.
    const auto status = [](const Fields&) {
        return order_status_message(12, "Submitted");
    };
    const auto row_of = [](std::string account) {
        return [account](const Fields&) { return position_message(account, "AAPL", "5"); };
    };
    const auto summary_of = [](std::string account) {
        // The row echoes the request id from asked[2], so it routes to the summary stream that
        // asked for it.
        return [account](const Fields& asked) { return Fields{"63", "1", asked[2], account, "NetLiquidation", "1", "USD"}; };
    };
    using Positions = tws::Result<tws::Stream<tws::PositionItem>>;
    using Orders = tws::Result<tws::Stream<tws::OpenOrderItem>>;
    using Summary = tws::Result<tws::Stream<tws::AccountSummaryItem>>;
    const auto positions_for = [](std::string account) {
        return [account](tws::Client& c) -> Positions { return c.request_positions(account); };
    };
    const auto orders = [](tws::Client& c) -> Orders { return c.request_all_open_orders(); };
    const auto summary_for = [](std::string account) {
        return [account](tws::Client& c) -> Summary { return c.request_account_summary("All", "NetLiquidation", account); };
    };
    struct Case {
        const char* name;
        bool counts;
        std::function<std::pair<int, tws::Error>()> run;
    };
    // Case by case, the expectation is in `counts`. Notices and rows for another account do not
    // restart the time-out. Order statuses during open orders, rows for the named account, and
    // rows of any account when no account is named do restart it.
    const Case cases[] = {
        {"connection notices during open orders", false, [&] { return dripped_answer<tws::OpenOrderItem>(notice, orders); }},
        {"order statuses during open orders", true, [&] { return dripped_answer<tws::OpenOrderItem>(status, orders); }},
        {"rows of another account", false,
         [&] { return dripped_answer<tws::PositionItem>(row_of("DU222"), positions_for("DU111")); }},
        {"rows of the account", true,
         [&] { return dripped_answer<tws::PositionItem>(row_of("DU111"), positions_for("DU111")); }},
        {"rows of any account when none is named", true,
         [&] { return dripped_answer<tws::PositionItem>(row_of("DU222"), positions_for("")); }},
        {"summary rows of another account", false,
         [&] { return dripped_answer<tws::AccountSummaryItem>(summary_of("DU222"), summary_for("DU111")); }},
        {"summary rows of the account", true,
         [&] { return dripped_answer<tws::AccountSummaryItem>(summary_of("DU111"), summary_for("DU111")); }},
    };
    // Each case has a gateway of its own: they run side by side.
    std::vector<std::future<std::pair<int, tws::Error>>> runs;
    // Each case takes about 1.6 s; running them together keeps the test short.
    for (const Case& c : cases) runs.push_back(std::async(std::launch::async, c.run));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Results are collected in case order, so each trace names the right case.
        const auto [count, end] = runs[i].get();
        // Items that do not count are still handed out, up to the time-out.
        if (cases[i].counts)
            EXPECT_EQ(count, drip_count);
        else
            EXPECT_LT(count, drip_count);
        // At least one item must arrive in every case: the first comes after 100 ms, well inside
        // the 1 s time-out.
        EXPECT_GE(count, 1);
        EXPECT_TRUE(end.timed_out);
        // Every case, whether its items counted or not, ends by time-out, since the gateway never
        // sends an end marker.
        EXPECT_EQ(end.message, "no answer from the gateway within 1 s");
    }
}

// The gateway sends a truncated open order (message 5 with four fields), a P&L update (message 94)
// with a non-numeric field, and then a valid order status for order 12.
TEST(TwsClientBadFrames, UndecodableMessagesEndRequestsButNotOrderUpdates) {
    std::promise<void> ready;
    GatewayPeer peer([&](PeerConnection& conn) {
        conn.start(176);
        // The script waits until the test has opened all three streams, so each frame it sends
        // finds its stream open.
        ready.get_future().wait();
        // The fallback {"", "0"} lets pnl[1] be read even when no frame arrived.
        const auto pnl = conn.read_frame().value_or(Fields{"", "0"});
        conn.read_frame();  // all open orders
        conn.send({"5", "1001", "265598", "AAPL"});  // cut short
        // The P&L update carries the subscription's own id from pnl[1], so the decode failure
        // lands on that stream.
        conn.send({"94", pnl[1], "not a number", "0", "0"});
        conn.send(order_status_message(12, "Submitted"));
        conn.wait_closed();
    });
    auto client = tws::Client::connect(peer.address(), 1, quick());
    ASSERT_TRUE(client) << client.error().message;
    auto updates = (*client)->subscribe_order_updates();
    auto pnl = (*client)->subscribe_pnl("DU111", "");
    auto orders = (*client)->request_all_open_orders();
    ASSERT_TRUE(updates && pnl && orders);
    ready.set_value();

    // The open-orders request ends on the bad open order. Only the fact that it ended with an
    // error is checked, not the text.
    EXPECT_FALSE(orders->next());
    auto orders_after = orders->try_next();
    ASSERT_FALSE(orders_after);
    EXPECT_FALSE(pnl->next());
    auto pnl_after = pnl->try_next();
    ASSERT_FALSE(pnl_after);
    // A bad P&L update ends the P&L subscription, unlike the order-update stream below.
    EXPECT_TRUE(contains(pnl_after.error().message, "could not decode message 94")) << pnl_after.error().message;

    // The order-update stream reports the bad open order once, then goes on.
    std::this_thread::sleep_for(200ms);
    // The 200 ms pause before this gives the reader time to handle all three messages, since
    // try_next() does not wait.
    auto first = updates->try_next();
    ASSERT_FALSE(first);
    EXPECT_TRUE(contains(first.error().message, "could not decode message 5")) << first.error().message;
    auto second = updates->try_next();
    ASSERT_TRUE(second) << second.error().message;
    ASSERT_TRUE(*second);
    EXPECT_EQ(std::get<tws::OrderStatus>(**second).order_id, 12);
}

// A gateway that answers every request at once, by its kind.
void answer_everything(PeerConnection& conn, std::atomic<int>& summaries) {
    // The loop runs until no request arrives within 10 s. Each reply is chosen by the request's
    // first field.
    while (auto request = conn.read_frame(10s)) {
        const Fields& r = *request;
        // An empty frame has no first field to match on, so it is skipped.
        if (r.empty()) continue;
        // A "62" request here is an account summary. The `summaries` counter lets the test check
        // how many reached the gateway.
        if (r[0] == "62") {
            ++summaries;
            // Rows carry the request id as their value, to tell them apart.
            for (const char* tag : {"NetLiquidation", "BuyingPower", "TotalCashValue"})
                conn.send({"63", "1", r[2], "DU111", tag, r[2], "USD"});
            conn.send({"64", "1", r[2]});
        } else if (r[0] == "61") {
            conn.send(position_message("DU111", "AAPL", "5"));
            conn.send({"62", "1"});
        } else if (r[0] == "92") {
            // A P&L subscription gets three updates, whose daily P&L values are 0, 1 and 2, then
            // an order status for order 12, which only the order-update subscription should
            // receive.
            for (int i = 0; i < 3; ++i) conn.send({"94", r[1], std::to_string(i), "0", "0"});
            conn.send(order_status_message(12, "Submitted"));
        }
    }
}

TEST(TwsClientConcurrency, RepliesReachTheirOwnStreams) {
    std::atomic<int> summaries{0};
    GatewayPeer peer([&](PeerConnection& conn) {
        // The 100 here is what the smallest order id handed out to the client is checked against
        // below.
        conn.start(176, "DU111", 100);
        answer_everything(conn, summaries);
    });
    auto connected = tws::Client::connect(peer.address(), 1, quick(5000ms));
    ASSERT_TRUE(connected) << connected.error().message;
    const std::shared_ptr<tws::Client> client = *connected;
    auto updates = client->subscribe_order_updates();
    ASSERT_TRUE(updates);

    // This makes 8 threads × 10 rounds = 80 order ids. Thread 3 runs positions requests; the other
    // 7 run 70 summary requests.
    constexpr int kThreads = 8;
    constexpr int kRounds = 10;
    std::vector<std::future<std::string>> workers;
    std::mutex ids_mutex;
    std::set<std::int32_t> order_ids;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(std::async(std::launch::async, [&, t]() -> std::string {
            for (int round = 0; round < kRounds; ++round) {
                {
                    std::lock_guard lock(ids_mutex);
                    order_ids.insert(client->next_order_id());
                }
                // One thread mixes positions requests in among the summaries, so replies with and
                // without request ids are interleaved on one connection.
                if (t == 3) {
                    auto positions = client->request_positions();
                    if (!positions) return positions.error().message;
                    int rows = 0;
                    while (auto item = positions->next()) rows += std::holds_alternative<tws::PositionRow>(*item);
                    if (rows < 1) return "no position rows";
                    continue;
                }
                auto stream = client->request_account_summary("All", "NetLiquidation,BuyingPower,TotalCashValue");
                if (!stream) return stream.error().message;
                std::set<std::string> values;
                int rows = 0;
                bool ended = false;
                while (auto item = stream->next()) {
                    if (auto* row = std::get_if<tws::AccountSummaryRow>(&*item)) {
                        values.insert(row->value);
                        ++rows;
                    }
                    ended |= std::holds_alternative<tws::AccountSummaryEnd>(*item);
                }
                // A summary stream that got another request's rows would hold more than one
                // distinct value, or a row count other than 3.
                if (rows != 3 || values.size() != 1 || !ended) return "mixed or missing summary rows";
            }
            return "";
        }));
    }
    // The subscription is opened while the workers run, so its updates travel among their replies.
    auto pnl = client->subscribe_pnl("DU111", "");
    ASSERT_TRUE(pnl);
    for (int i = 0; i < 3; ++i) {
        // Updates arrive in the order sent: daily P&L 0, 1, 2.
        auto update = pnl->next_for(3s);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->daily_pnl, i);
    }
    for (auto& worker : workers) EXPECT_EQ(worker.get(), "");
    // 80 distinct ids shows that no two calls to next_order_id() returned the same value.
    EXPECT_EQ(order_ids.size(), static_cast<std::size_t>(kThreads * kRounds));
    EXPECT_EQ(*order_ids.begin(), 100);
    // (8 − 1) × 10 = 70: every worker except thread 3 made one summary request per round.
    EXPECT_EQ(summaries.load(), (kThreads - 1) * kRounds);
    // The order status that followed the P&L updates reaches the order-update stream and no other.
    auto status = updates->next_for(3s);
    ASSERT_TRUE(status);
    EXPECT_EQ(std::get<tws::OrderStatus>(*status).order_id, 12);
}

// Positions carry no request id: a second reader that asked while the first
// answer was under way would share its tail. It waits for the first instead.
TEST(TwsClientConcurrency, OverlappingPositionsRequestsEachGetTheWholeAnswer) {
    // The peer records the first field of each request, up to four, to show the order in which
    // requests arrived.
    std::promise<std::vector<std::string>> seen;
    GatewayPeer peer([&](PeerConnection& conn) {
        conn.start(176);
        std::vector<std::string> requests;
        int answers = 0;
        // Four frames are expected: two positions requests ("61") and two cancellations ("64").
        while (requests.size() < 4) {
            const auto request = conn.read_frame(3s);
            if (!request || request->empty()) break;
            requests.push_back((*request)[0]);
            if ((*request)[0] != "61") continue;
            // Answers are numbered 1 and 2, so each reader's rows show which answer they came
            // from.
            const std::string answer = std::to_string(++answers);
            conn.send(position_message("DU111", "AAPL", answer));
            std::this_thread::sleep_for(300ms);  // the second reader asks meanwhile
            conn.send(position_message("DU111", "MSFT", answer));
            conn.send({"62", "1"});
        }
        seen.set_value(requests);
        conn.wait_closed();
    });
    auto connected = tws::Client::connect(peer.address(), 1, quick(5000ms));
    ASSERT_TRUE(connected) << connected.error().message;
    const std::shared_ptr<tws::Client> client = *connected;

    // Rows as symbol:position, then "end" at the end marker.
    const auto read_rest = [](tws::Stream<tws::PositionItem>& stream, std::vector<std::string>& got) {
        while (auto item = stream.next()) {
            if (const auto* row = std::get_if<tws::PositionRow>(&*item)) {
                got.push_back(row->contract.symbol + ":" + std::to_string(static_cast<int>(row->position)));
            } else {
                got.push_back("end");
                break;
            }
        }
    };
    // The first request reads only its head row (AAPL:1) here. The gateway is then asleep
    // mid-answer when the second reader asks.
    auto first = client->request_positions();
    ASSERT_TRUE(first) << first.error().message;
    std::vector<std::string> first_got;
    auto head = first->next();
    ASSERT_TRUE(head && std::holds_alternative<tws::PositionRow>(*head));
    EXPECT_EQ(std::get<tws::PositionRow>(*head).contract.symbol, "AAPL");
    // The second reader asks while the first answer is under way; its request must not reach the
    // gateway until the first is cancelled.
    auto second = std::async(std::launch::async, [&] {
        std::vector<std::string> got;
        auto stream = client->request_positions();
        if (!stream) return std::vector<std::string>{stream.error().message};
        read_rest(*stream, got);
        // Cancelling the second stream sends the fourth frame the peer waits for.
        stream->cancel();
        return got;
    });
    // The 100 ms lets the second request start and wait before the first reads on.
    std::this_thread::sleep_for(100ms);
    read_rest(*first, first_got);
    // The first stream's cancel ("64") is what lets the second request ("61") go out to the
    // gateway.
    first->cancel();

    ASSERT_EQ(second.wait_for(3s), std::future_status::ready);
    // The first reader sees only the rest of answer 1; none of answer 2's rows leak into it.
    EXPECT_EQ(first_got, (std::vector<std::string>{"MSFT:1", "end"}));
    EXPECT_EQ(second.get(), (std::vector<std::string>{"AAPL:2", "MSFT:2", "end"}));
    // The second request left only after the first was cancelled.
    EXPECT_EQ(seen.get_future().get(), (std::vector<std::string>{"61", "64", "61", "64"}));
}

// The peer answers the cancel with a status for order 78 first, then a notice and a status for
// order 77. The cancel stream of 77 must skip the status for 78.
TEST(TwsClientOrders, PlaceAndCancelRouteByOrderId) {
    std::promise<std::vector<Fields>> seen;
    GatewayPeer peer([&](PeerConnection& conn) {
        conn.start(176);
        std::vector<Fields> requests;
        requests.push_back(conn.read_frame().value_or(Fields{}));  // place
        requests.push_back(conn.read_frame().value_or(Fields{}));  // cancel
        conn.send(order_status_message(78, "Cancelled"));  // another order
        // A notice (message 4) whose id field is 77, with code 202, routed to the cancel stream by
        // that order id.
        conn.send({"4", "2", "77", "202", "Order Canceled - reason:", ""});
        conn.send(order_status_message(77, "Cancelled"));
        seen.set_value(requests);
        conn.wait_closed();
    });
    auto client = tws::Client::connect(peer.address(), 1, quick());
    ASSERT_TRUE(client) << client.error().message;
    const tws::Contract contract = stock("AAPL");
    tws::Order order;
    order.action = "SELL";
    order.total_quantity = 3;
    order.order_type = "MKT";
    order.tif = "DAY";
    order.account = "DU111";
    ASSERT_TRUE((*client)->place_order(77, contract, order));
    auto replies = (*client)->cancel_order(77, "");
    ASSERT_TRUE(replies) << replies.error().message;
    // The first two items are the 202 notice and 77's status; the status for order 78 sent before
    // them is not among them.
    auto notice = replies->next();
    auto status = replies->next();
    ASSERT_TRUE(notice && status);
    EXPECT_EQ(std::get<tws::Notice>(*notice).code, 202);
    EXPECT_EQ(std::get<tws::OrderStatus>(*status).order_id, 77);
    EXPECT_EQ(std::get<tws::OrderStatus>(*status).status, "Cancelled");

    const auto requests = seen.get_future().get();
    ASSERT_EQ(requests.size(), 2u);
    // Field positions in the place-order frame: 0 is the message id "3", 1 the order id, 3 the
    // symbol, 16 the action, 18 the order type, and 23 the account.
    ASSERT_GT(requests[0].size(), 25u);
    EXPECT_EQ(requests[0][0], "3");
    EXPECT_EQ(requests[0][1], "77");
    EXPECT_EQ(requests[0][3], "AAPL");
    EXPECT_EQ(requests[0][16], "SELL");
    EXPECT_EQ(requests[0][18], "MKT");
    EXPECT_EQ(requests[0][23], "DU111");
    // The cancel frame is compared whole: four fields, the last one empty.
    EXPECT_EQ(requests[1], (Fields{"4", "1", "77", ""}));
}

// Three searches get three different outcomes: one match, a 162 error tied to the request id, and
// a truncated reply.
TEST(TwsClientContracts, MatchingSymbolsFirstReply) {
    GatewayPeer peer([](PeerConnection& conn) {
        conn.start(176);
        // The fallback {"", "0", ""} keeps request[1], the request id, readable when no frame
        // arrived.
        auto request = conn.read_frame().value_or(Fields{"", "0", ""});
        conn.send({"79", request[1], "1", "265598", "AAPL", "STK", "NASDAQ", "USD", "1", "OPT", "Apple Inc", ""});
        request = conn.read_frame().value_or(Fields{"", "0", ""});
        conn.send({"4", "2", request[1], "162", "Historical Market Data Service error message", ""});
        request = conn.read_frame().value_or(Fields{"", "0", ""});
        // The message 79 reply holds only four fields, so the client cannot decode it and the
        // search fails.
        conn.send({"79", request[1], "3", "1"});  // cut short
        conn.wait_closed();
    });
    auto client = tws::Client::connect(peer.address(), 1, quick());
    ASSERT_TRUE(client) << client.error().message;
    auto found = (*client)->matching_symbols("AAP");
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].contract.symbol, "AAPL");
    EXPECT_EQ((*found)[0].contract.description, "Apple Inc");
    auto refused = (*client)->matching_symbols("X");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(contains(refused.error().message, "162")) << refused.error().message;
    auto broken = (*client)->matching_symbols("Y");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(contains(broken.error().message, "could not decode")) << broken.error().message;
}

// In contract-details frames the request id is field 2, not field 1 as in the symbol search.
TEST(TwsClientContracts, ContractDetailsUpToTheEndMarker) {
    std::promise<Fields> first_request;
    GatewayPeer peer([&](PeerConnection& conn) {
        conn.start(176);
        // The fallback has three fields so that request[2] exists.
        auto request = conn.read_frame().value_or(Fields{"", "", "0"});
        first_request.set_value(request);
        for (const char* con_id : {"265598", "38708077"}) {
            conn.send({"10", request[2], "AAPL", "STK", "", "0", "", "SMART", "USD", "AAPL", "NMS", "NMS", con_id, "0.01",
                       "", "ACTIVETIM", "SMART", "1", "0", "APPLE INC", "NASDAQ", "", "Tech", "Computers", "Computers",
                       "US/Eastern", "20250102:0930-20250102:1600", "", "", "", "0"});
        }
        // Message 52 with the request id ends the answer; the two rows before it make up the
        // result.
        conn.send({"52", "1", request[2]});
        request = conn.read_frame().value_or(Fields{"", "", "0"});
        conn.send({"4", "2", request[2], "200", "No security definition has been found for the request", ""});
        request = conn.read_frame().value_or(Fields{"", "", "0"});
        conn.send({"10", request[2], "AAPL", "STK", "", "0", "", "SMART", "USD", "AAPL", "NMS", "NMS", "1", "0.01", "",
                   "", "", "1", "0", "APPLE INC", "NASDAQ", "", "", "", "", "", "", "", "", "", "0"});
        // Closing after one row, before the 52 marker, must fail the request instead of returning
        // the partial result.
        conn.close();  // before the end marker
    });
    auto client = tws::Client::connect(peer.address(), 1, quick());
    ASSERT_TRUE(client) << client.error().message;
    const tws::Contract contract = stock("AAPL");
    auto details = (*client)->contract_details(contract);
    ASSERT_TRUE(details) << details.error().message;
    ASSERT_EQ(details->size(), 2u);
    EXPECT_EQ((*details)[1].contract.con_id, 38708077);
    EXPECT_EQ((*details)[0].long_name, "APPLE INC");
    // The single trading-hours field comes back as a one-element list.
    EXPECT_EQ((*details)[0].trading_hours, (std::vector<std::string>{"20250102:0930-20250102:1600"}));
    const Fields request = first_request.get_future().get();
    // The request frame has 19 fields, with "9" as its message id and the symbol at index 4.
    ASSERT_EQ(request.size(), 19u);
    EXPECT_EQ(request[0], "9");
    EXPECT_EQ(request[4], "AAPL");

    auto unknown = (*client)->contract_details(contract);
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(contains(unknown.error().message, "No security definition")) << unknown.error().message;
    // The rows that did arrive are not returned: the request reports that the answer "ended
    // early".
    auto cut = (*client)->contract_details(contract);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(contains(cut.error().message, "ended early")) << cut.error().message;
}

}  // namespace
