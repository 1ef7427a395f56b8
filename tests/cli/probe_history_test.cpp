/*
 * Drives cli::probe_history against a fake broker and an in-memory event channel, checking what it
 * prints and the status it returns. The fixture wires a ProbeBroker into a BrokerConnection whose
 * stream starter hands over the channel's receiving end; the broker's on_request hook runs inside
 * request_order_history and can push events or close the channel. Each test queues events before
 * the run, scripts the broker's reply, then compares captured stderr (progress and diagnostics)
 * and stdout (order JSON and totals). Timing checks rest on probe_listen: listening lasts its full
 * length while the stream stays open and ends early once the sender is dropped.
 */
#include "probe_history.hpp"

#include "order_json.hpp"
#include "text/eastern_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>

using namespace tolvane;
using std::chrono::milliseconds;

namespace {

// The broker side of the probe: records the order-history request and answers it
// through `on_request`, which may send events on the stream.
class ProbeBroker final : public Broker {
public:
    // By default the reply succeeds without sending anything; tests replace it to script what the
    // stream carries after the request.
    std::function<Result<void>()> on_request = [] { return Result<void>{}; };
    // Set by request_order_history, so a test can tell whether the request was made at all and
    // check its millisecond range.
    std::optional<std::pair<std::int64_t, std::int64_t>> requested;

    // Records the range before calling on_request, so requested is set even when the scripted
    // reply is a failure.
    Result<void> request_order_history(std::int64_t from, std::int64_t to) override {
        requested = {from, to};
        return on_request();
    }
    std::string name() const override { return "probe"; }

    Result<std::string> place_order(const std::string&, const std::string&, const std::string&, double,
                                    std::optional<double>, std::optional<double>, const std::string&,
                                    const std::optional<std::string>&, const std::optional<std::string>&) override {
        return unused<std::string>();
    }
    Result<std::string> cancel_order(const std::string&, const std::string&) override { return unused<std::string>(); }
    Result<std::string> close_position(const std::string&, const std::string&) override {
        return unused<std::string>();
    }
    Result<std::vector<SymbolSuggestion>> search_symbols(const std::string&) const override {
        return unused<std::vector<SymbolSuggestion>>();
    }
    Result<Instrument> instrument_details(const std::string&) const override { return unused<Instrument>(); }
    Result<void> select_account(const std::string&) override { return unused<void>(); }
    Result<void> subscribe_quotes(const std::vector<std::string>&) override { return unused<void>(); }
    Result<void> subscribe_depth(const std::vector<std::string>&, const std::vector<std::string>&) override {
        return unused<void>();
    }
    Result<void> subscribe_time_and_sales(const std::vector<std::string>&, const std::vector<std::string>&) override {
        return unused<void>();
    }
    Result<std::vector<Position>> fetch_positions() const override { return unused<std::vector<Position>>(); }
    Result<std::vector<Order>> fetch_open_orders() const override { return unused<std::vector<Order>>(); }
    Result<void> issue_short_locate(const std::string&, std::int64_t) override { return unused<void>(); }
    Result<void> accept_short_locate(const std::string&) override { return unused<void>(); }
    Result<void> decline_short_locate(const std::string&) override { return unused<void>(); }
    void disconnect() override { ADD_FAILURE() << "the probe never disconnects"; }

private:
    // Every broker call other than the history request marks the test failed through ADD_FAILURE
    // and returns a config error, so a probe that strays beyond that one request shows up.
    template <class T>
    static Result<T> unused() {
        ADD_FAILURE() << "the probe calls only request_order_history";
        return std::unexpected(BrokerError::config("unused"));
    }
};

// Fills only the three fields the handshake lines print: instrument, status and chain id.
Order order(std::string instrument, std::string status, std::string chain) {
    Order o;
    o.instrument = std::move(instrument);
    o.status = std::move(status);
    o.orderChainId = std::move(chain);
    return o;
}

event::Orders orders_event(std::string account, std::vector<Order> orders) { return {std::move(account), std::move(orders)}; }

// Exit status, captured stdout and stderr, and the wall time of one probe run.
struct ProbeRun {
    int status = -1;
    std::string out;
    std::string err;
    milliseconds took{0};
};

struct ProbeFixture {
    std::shared_ptr<ProbeBroker> broker = std::make_shared<ProbeBroker>();
    // The stream's sending end; the test decides when it goes.
    std::optional<Sender<BrokerEvent>> sender;
    // Shared with the stream, so a test can set a fault or note an unreadable message on it, as
    // the later tests do.
    std::shared_ptr<StreamEnd> end = std::make_shared<StreamEnd>();
    BrokerConnection connection;
    Timings timings;

    // Shortens listening to 300 ms, so a run that waits out the whole window stays quick.
    ProbeFixture() {
        timings.probe_listen = milliseconds(300);
        auto [tx, rx] = make_channel<BrokerEvent>();
        sender = std::move(tx);
        connection.broker = broker;
        // Hands the channel's receiver to the probe with no reader thread and with the shared end;
        // because rx is moved out, only the first call yields a usable stream.
        connection.stream_starter = [rx = std::move(rx), end = end]() mutable -> Result<EventStream> {
            return EventStream{std::move(rx), std::thread(), end};
        };
    }

    ProbeRun run() {
        ProbeRun result;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Timed around the probe call alone, so capture setup does not count toward took.
        const auto started = std::chrono::steady_clock::now();
        result.status = cli::probe_history(connection, timings);
        result.took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
        result.out = ::testing::internal::GetCapturedStdout();
        result.err = ::testing::internal::GetCapturedStderr();
        return result;
    }
};

}  // namespace

TEST(ProbeHistory, PrintsHandshakeOrdersThenTheOrdersThatAnswerTheRequest) {
    ProbeFixture probe;
    // Two handshake orders are in state before the run; the empty Order{} prints as question
    // marks, as expected_err below shows.
    probe.connection.state.orders = {order("AAPL", "WORKING", "C1"), Order{}};
    // Queued before the request: reported by count only.
    probe.sender->send(orders_event("A1", {order("OLD", "FILLED", "C0")}));
    probe.sender->send(event::Positions{"A1", {}});

    // The third, empty order is still counted and printed as JSON; each header's count is the size
    // of its batch.
    const std::vector<Order> first = {order("MSFT", "FILLED", "C2"), order("IBM", "CANCELLED", "C3"), Order{}};
    const std::vector<Order> second = {order("TSLA", "WORKING", "C4"), order("GE", "REJECTED", "C5")};
    // Events other than Orders between the two batches do not end the listening: the second batch
    // still arrives and is printed.
    probe.broker->on_request = [&] {
        probe.sender->send(orders_event("A1", first));
        probe.sender->send(event::Idle{});
        probe.sender->send(event::Positions{"A1", {}});
        probe.sender->send(orders_event("A1", second));
        return Result<void>{};
    };

    const auto run = probe.run();
    EXPECT_EQ(run.status, 0);

    ASSERT_TRUE(probe.broker->requested);
    // The POST line embeds from and to, so its expected text is rebuilt from the recorded range
    // rather than written out.
    const auto [from, to] = *probe.broker->requested;
    const std::string post_line = "POST /api/orders/historyToOrders from=" + std::to_string(from) +
                                  " to=" + std::to_string(to) + " (" + eastern_time_text(from) + " -> ";
    const auto post_at = run.err.find(post_line);
    ASSERT_NE(post_at, std::string::npos) << run.err;
    const auto post_end = run.err.find('\n', post_at);
    const std::string post_rest = run.err.substr(post_at + post_line.size(), post_end - post_at - post_line.size());
    // The end of the range depends on when the test runs, so it is checked only by shape: a date,
    // a time with 3, 6 or 9 optional fraction digits, and a UTC offset.
    EXPECT_TRUE(std::regex_match(post_rest, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})? [+-]\d\d:\d\d\))")))
        << post_rest;
    // The range starts at midnight Eastern time, which eastern_time_text shows as 00:00:00
    // followed by a zone name beginning with E.
    EXPECT_TRUE(eastern_time_text(from).find(" 00:00:00 E") != std::string::npos);
    const auto now_ms = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The end of the range lies near now: no later than the current clock and within the last
    // minute.
    EXPECT_LE(to, now_ms);
    EXPECT_GT(to, now_ms - 60'000);

    // Between the handshake lines and the POST line, stderr holds only the count of the batch
    // queued before the request; that batch's order is never printed.
    const std::string expected_err = "Orders from WS handshake: 2\n"
                                     "  [handshake] AAPL WORKING chain=C1\n"
                                     "  [handshake] ? ? chain=?\n"
                                     "[pre-POST ws] got 1 orders\n" +
                                     run.err.substr(post_at, post_end + 1 - post_at) +
                                     "POST sent, listening for WS response...\n"
                                     "[ws] other event: Discriminant(4)\n";
    EXPECT_EQ(run.err, expected_err);

    // Each post-request batch prints a header with the account and the batch size, then one JSON
    // document per order. The total sums all batches: 3 + 2 = 5.
    std::string expected_out = "=== ORDERS event: account=A1 count=3 ===\n";
    for (const auto& o : first) expected_out += cli::order_pretty_json(o) + "\n";
    expected_out += "=== ORDERS event: account=A1 count=2 ===\n";
    for (const auto& o : second) expected_out += cli::order_pretty_json(o) + "\n";
    expected_out += "Total orders received: 5\n";
    EXPECT_EQ(run.out, expected_out);
}

// An empty batch still prints its header, but with a total of zero the run reports that no orders
// came; the message says 10s even though probe_listen here is 300 ms.
TEST(ProbeHistory, NothingButAnEmptyBatchCountsAsNoOrders) {
    ProbeFixture probe;
    probe.broker->on_request = [&] {
        probe.sender->send(orders_event("A1", {}));
        return Result<void>{};
    };
    const auto run = probe.run();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "=== ORDERS event: account=A1 count=0 ===\nNo ORDERS events received within 10s after POST.\n");
    // 290 ms sits just under the 300 ms window, holding the run to the full window with a little
    // slack.
    EXPECT_GE(run.took, milliseconds(290)) << "listens for the whole time while the stream is open";
}

// Dropping the sender after one batch closes the channel; the probe prints a disconnected line and
// the total well before the window ends.
TEST(ProbeHistory, ClosedStreamEndsTheListeningEarly) {
    ProbeFixture probe;
    // A 5 s window makes the early end clearly measurable against took.
    probe.timings.probe_listen = milliseconds(5000);
    probe.broker->on_request = [&] {
        probe.sender->send(orders_event("A9", {order("AAPL", "WORKING", "C1")}));
        probe.sender.reset();
        return Result<void>{};
    };
    const auto run = probe.run();
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.err.ends_with("POST sent, listening for WS response...\n[ws] disconnected\n")) << run.err;
    EXPECT_TRUE(run.out.ends_with("Total orders received: 1\n")) << run.out;
    EXPECT_LT(run.took, probe.timings.probe_listen);
}

TEST(ProbeHistory, StreamThatBrokeOffGivesItsReasonTheTotalsAndStatusOne) {
    // Runs with and without a batch before the fault, so status 1 and the printed reason must not
    // depend on orders having arrived.
    for (const bool any_orders : {false, true}) {
        ProbeFixture probe;
        probe.timings.probe_listen = milliseconds(5000);
        probe.broker->on_request = [&] {
            if (any_orders) probe.sender->send(orders_event("A9", {order("AAPL", "WORKING", "C1")}));
            // The fault is set before the channel closes, and its text is appended to the
            // disconnected line.
            probe.end->set_fault("connection reset by peer");
            probe.sender.reset();
            return Result<void>{};
        };
        const auto run = probe.run();
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.ends_with("listening for WS response...\n[ws] disconnected: connection reset by peer\n"))
            << run.err;
        EXPECT_TRUE(run.out.ends_with(any_orders ? "Total orders received: 1\n" : "Total orders received: 0\n"))
            << run.out;
        // Unlike the empty-batch case, a broken stream never prints the no-orders message, even
        // with zero orders.
        EXPECT_EQ(run.out.find("No ORDERS events"), std::string::npos);
        EXPECT_LT(run.took, probe.timings.probe_listen);
    }
}

TEST(ProbeHistory, OrdersThatCouldNotBeReadAreNoSilence) {
    // Noted before the request: dropped like the orders drained then. Noted after:
    // named with the reader's reason, and the run ends with status 1.
    ProbeFixture probe;
    probe.end->note_unreadable("ORDERS", "before the request");
    probe.broker->on_request = [&] {
        // The POSITIONS note leaves no trace; only the ORDERS note made after the request reaches
        // stderr.
        probe.end->note_unreadable("POSITIONS", "not what the probe listens for");
        probe.end->note_unreadable("ORDERS", "number out of range at line 1 column 9");
        return Result<void>{};
    };
    const auto run = probe.run();
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.ends_with("listening for WS response...\n"
                                  "[ws] an ORDERS message could not be read: number out of range at line 1 column 9\n"))
        << run.err;
    EXPECT_EQ(run.err.find("before the request"), std::string::npos) << run.err;
    // No batch arrived, so stdout holds only the zero total.
    EXPECT_EQ(run.out, "Total orders received: 0\n");
}

// An internal error from the starter prints as its bare text and yields status 101; the history
// request is never made.
TEST(ProbeHistory, InternalFailureOfTheStarterIsItsTextAndStatus101) {
    ProbeFixture probe;
    probe.connection.stream_starter = []() -> Result<EventStream> {
        return std::unexpected(BrokerError::internal("failed to spawn thread"));
    };
    const auto run = probe.run();
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.err, "Orders from WS handshake: 0\nfailed to spawn thread\n");
    EXPECT_FALSE(probe.broker->requested);
}

// A starter failure of another kind prints after a Failed to start WS stream prefix, in the
// error's display form, and ends with status 1; no request is made and stdout stays empty.
TEST(ProbeHistory, StreamOrRequestFailureEndsWithStatusOne) {
    {
        ProbeFixture probe;
        probe.connection.stream_starter = []() -> Result<EventStream> {
            return std::unexpected(BrokerError::websocket("Trying to work with closed connection"));
        };
        const auto run = probe.run();
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Orders from WS handshake: 0\n"
                           "Failed to start WS stream: WebSocket error: Trying to work with closed connection\n");
        EXPECT_FALSE(probe.broker->requested);
        EXPECT_EQ(run.out, "");
    }
    {
        ProbeFixture probe;
        // A failed request prints POST failed with the error's display text and exits 1 without
        // listening: stdout stays empty, not even a total.
        probe.broker->on_request = [] { return Result<void>(std::unexpected(BrokerError::http("HTTP 500 from x: y"))); };
        const auto run = probe.run();
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.ends_with("\nPOST failed: HTTP error: HTTP 500 from x: y\n")) << run.err;
        EXPECT_EQ(run.out, "");
    }
}
