/*
 * Tests how BrokerState handles each event kind, and tests the KeyedList it keeps lists in. Most
 * tests feed events through apply_event and read the public fields back. Some also assign lists
 * directly, to check that later merges and look-ups see the new contents. The KeyedList tests
 * compare the list with a plain vector scanned from the front. They use a string type whose copies
 * can be made to throw, to show that a failed change leaves entries and indexes as they were.
 */
#include "domain/state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <random>

using namespace tolvane;

namespace {

// Each builder sets only the field the tests match on and leaves the rest at its default.
AccountInfo account(std::string id) {
    AccountInfo a;
    a.id = std::move(id);
    return a;
}

Position position(std::string uid) {
    Position p;
    p.uid = std::move(uid);
    return p;
}

Order order(std::string id) {
    Order o;
    o.orderId = std::move(id);
    return o;
}

AccountMetrics metrics_with_equity(double equity) {
    AccountMetrics m;
    m.equity = equity;
    return m;
}

// ids become the account list in order. current, when given, is a separate record with that id.
event::Accounts accounts_event(std::optional<std::string> current, std::vector<std::string> ids = {"A", "B"}) {
    event::Accounts e;
    for (auto& id : ids) e.accounts.push_back(account(id));
    if (current) e.current = account(*current);
    return e;
}

}  // namespace

TEST(BrokerState, FreshState) {
    BrokerState s;
    EXPECT_EQ(s.status, "Disconnected");
    EXPECT_FALSE(s.connected);
    EXPECT_FALSE(s.current_account_id());
    EXPECT_FALSE(s.metrics);
}

TEST(BrokerState, EarlySnapshotsAreHeldUntilTheCurrentAccountIsKnown) {
    struct Case {
        std::optional<std::string> current;
        std::vector<Position> positions;
        std::vector<Order> orders;
    };
    // Positions and orders arrive for A and B before any account is known. The accounts event
    // keeps the current account's buffered lists and drops the rest. With B current only o2
    // survives; with no current account everything buffered is dropped.
    const Case cases[] = {
        {"A", {position("p1")}, {order("o1")}},
        {"B", {}, {order("o2")}},
        {std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        BrokerState s;
        s.apply_event(event::Positions{"A", {position("p1")}});
        s.apply_event(event::Orders{"A", {order("o1")}});
        s.apply_event(event::Orders{"B", {order("o2")}});
        EXPECT_TRUE(s.positions.empty());
        EXPECT_TRUE(s.orders.empty());
        s.apply_event(accounts_event(c.current));
        EXPECT_EQ(s.positions, c.positions);
        EXPECT_EQ(s.orders, c.orders);
        // The buffers end empty in every case, whether applied or dropped.
        EXPECT_TRUE(s.buffered_positions.empty());
        EXPECT_TRUE(s.buffered_orders.empty());
    }
}

TEST(BrokerState, EmptyAccountIdAppliesAtOnceAndOtherAccountsAreDiscarded) {
    BrokerState s;
    // An empty account id skips buffering and is shown at once, even with no account known.
    s.apply_event(event::Orders{"", {order("o0")}});
    EXPECT_EQ(s.orders.size(), 1u);
    s.apply_event(accounts_event("A"));  // account change from none empties the lists
    EXPECT_TRUE(s.orders.empty());

    // Once A is current, its lists replace the shown ones directly.
    s.apply_event(event::Orders{"A", {order("o1"), order("o2")}});
    // Orders for an account that is not current are ignored, not buffered.
    s.apply_event(event::Orders{"B", {order("o3")}});
    EXPECT_EQ(s.orders, (std::vector<Order>{order("o1"), order("o2")}));
    // An empty id replaces the whole list, leaving only o4.
    s.apply_event(event::Orders{"", {order("o4")}});
    EXPECT_EQ(s.orders, std::vector<Order>{order("o4")});
    // With a current account known, positions for another account are neither shown nor buffered.
    s.apply_event(event::Positions{"B", {position("p9")}});
    EXPECT_TRUE(s.positions.empty());
    EXPECT_TRUE(s.buffered_positions.empty());
}

TEST(BrokerState, MetricsCacheFollowsTheCurrentAccount) {
    BrokerState s;
    s.apply_event(event::MetricsUpdate{metrics_with_equity(1), "A"});
    EXPECT_EQ(s.metrics, metrics_with_equity(1));  // no current account: shown as well as cached
    s.apply_event(accounts_event("A"));
    // Changing from no account to A loads A's cached metrics.
    EXPECT_EQ(s.metrics, metrics_with_equity(1));

    s.apply_event(event::MetricsUpdate{metrics_with_equity(2), "B"});
    EXPECT_EQ(s.metrics, metrics_with_equity(1));  // other account: only cached
    s.apply_event(event::MetricsUpdate{metrics_with_equity(3), ""});
    EXPECT_EQ(s.metrics, metrics_with_equity(3));  // empty id: shown, not cached
    EXPECT_FALSE(s.metrics_by_account.contains(""));

    s.apply_event(event::AccountSwitched{"B"});
    EXPECT_EQ(s.current_account_id(), "B");
    EXPECT_EQ(s.metrics, metrics_with_equity(2));

    BrokerState fresh;
    fresh.apply_event(event::MetricsUpdate{metrics_with_equity(1), "A"});
    // B has nothing cached, so the metrics shown from A's earlier update are cleared.
    fresh.apply_event(accounts_event("B"));
    EXPECT_FALSE(fresh.metrics);
}

TEST(BrokerState, RepeatedAccountsKeepsListsButReplacesAccounts) {
    BrokerState s;
    s.apply_event(accounts_event("A"));
    s.apply_event(event::MetricsUpdate{metrics_with_equity(5), ""});
    s.apply_event(event::Orders{"A", {order("o1")}});
    s.apply_event(event::Positions{"A", {position("p1")}});
    auto again = accounts_event("A", {"A", "C"});
    again.current->name = "renamed";
    // The current id is the same as before, so orders, positions and metrics stay; only the
    // account records are replaced.
    s.apply_event(again);
    EXPECT_EQ(s.metrics, metrics_with_equity(5));
    EXPECT_EQ(s.orders.size(), 1u);
    EXPECT_EQ(s.positions.size(), 1u);
    EXPECT_EQ(s.current_account->name, "renamed");
    EXPECT_EQ(s.accounts.size(), 2u);
    EXPECT_EQ(s.accounts[1].id, "C");
}

TEST(BrokerState, AccountSwitched) {
    BrokerState s;
    s.apply_event(accounts_event("A"));
    s.apply_event(event::Orders{"A", {order("o1")}});
    // This update is under an empty id, so A's cache stays empty.
    s.apply_event(event::MetricsUpdate{metrics_with_equity(1), ""});

    s.apply_event(event::AccountSwitched{"Z"});  // unknown: nothing changes
    EXPECT_EQ(s.current_account_id(), "A");
    EXPECT_EQ(s.orders.size(), 1u);
    EXPECT_TRUE(s.metrics);

    s.apply_event(event::AccountSwitched{"A"});  // same account: lists kept, metrics from the (empty) cache
    EXPECT_EQ(s.orders.size(), 1u);
    EXPECT_FALSE(s.metrics);

    // A different account empties the shown lists.
    s.apply_event(event::AccountSwitched{"B"});
    EXPECT_EQ(s.current_account_id(), "B");
    EXPECT_TRUE(s.orders.empty());
}

TEST(BrokerState, PositionSymbolsComeFromInstruments) {
    BrokerState s;
    Instrument a;
    a.id = "7";
    a.symbol = "AAPL";
    Instrument b;
    b.id = "7";
    b.symbol = "OTHER";
    Instrument c;
    c.id = "8";
    c.symbol = "MSFT";
    // a and b share id 7 but differ in symbol, so all three are kept.
    s.apply_event(event::Instruments{{a, b, c}});
    ASSERT_EQ(s.instruments.size(), 3u);

    auto keyed = [](std::string instrument_id, std::optional<std::string> symbol) {
        Position p;
        p.positionKey = PositionKey{std::move(instrument_id), std::nullopt};
        p.symbol = std::move(symbol);
        return p;
    };
    // Buffered lists get their symbols when they are applied.
    s.apply_event(event::Positions{"A", {keyed("7", std::nullopt), keyed("9", std::nullopt), keyed("8", "KEEP")}});
    // Position 0 takes AAPL from the first instrument with id 7. Id 9 matches nothing, and a
    // symbol already set is kept.
    s.apply_event(accounts_event("A"));
    ASSERT_EQ(s.positions.size(), 3u);
    EXPECT_EQ(s.positions[0].symbol, "AAPL");
    EXPECT_EQ(s.positions[1].symbol, std::nullopt);
    EXPECT_EQ(s.positions[2].symbol, "KEEP");

    // Lists applied directly are filled too; a position with no key gets no symbol.
    s.apply_event(event::Positions{"A", {keyed("8", std::nullopt), Position{}}});
    EXPECT_EQ(s.positions[0].symbol, "MSFT");
    EXPECT_EQ(s.positions[1].symbol, std::nullopt);
}

TEST(BrokerState, InstrumentsMergeBySymbol) {
    BrokerState s;
    Instrument first;
    first.id = "1";
    Instrument second;
    second.id = "2";
    Instrument x1;
    x1.symbol = "X";
    x1.id = "x1";
    Instrument x2 = x1;
    x2.id = "x2";
    // Instruments merge on symbol, and two without a symbol count as the same. second replaces
    // first in slot 0 and x2 replaces x1 in slot 1, so first-seen order stays.
    s.apply_event(event::Instruments{{first, x1, second, x2}});
    ASSERT_EQ(s.instruments.size(), 2u);
    EXPECT_EQ(s.instruments[0].id, "2");
    EXPECT_EQ(s.instruments[1].id, "x2");
}

// Merges that move which instrument is the first with an id, and the symbols
// positions then take.
TEST(BrokerState, InstrumentMergesKeepFirstIdAndOrder) {
    using Id = std::optional<std::string>;
    using Symbol = std::optional<std::string>;
    const auto instrument = [](Id id, Symbol symbol) {
        Instrument i;
        i.id = std::move(id);
        i.symbol = std::move(symbol);
        return i;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<Instrument>> messages;
        std::vector<std::pair<Id, Symbol>> stored;  // id and symbol, in list order
        std::vector<std::pair<std::string, Symbol>> filled;  // a position's instrument id, the symbol it gets
    };
    // Example, second case: the first message stores (7,A) and (7,B). The second replaces A in
    // place with id 9. The first instrument with id 7 is then B, so a position with id 7 gets B,
    // and id 9 gets A.
    const Case cases[] = {
        {"first with the id wins", {{instrument("7", "A"), instrument("7", "B")}},
         {{"7", "A"}, {"7", "B"}}, {{"7", "A"}, {"8", std::nullopt}}},
        {"replacing the first with an id hands the id to the next",
         {{instrument("7", "A"), instrument("7", "B")}, {instrument("9", "A")}},
         {{"9", "A"}, {"7", "B"}}, {{"7", "B"}, {"9", "A"}}},
        {"replacement gives an earlier entry the id",
         {{instrument(std::nullopt, "X"), instrument("5", "Y")}, {instrument("5", "X")}},
         {{"5", "X"}, {"5", "Y"}}, {{"5", "X"}}},
        {"entries appended after a replacement count too",
         {{instrument("7", "A"), instrument("7", "B")}, {instrument("9", "A"), instrument("7", "C")}},
         {{"9", "A"}, {"7", "B"}, {"7", "C"}}, {{"7", "B"}, {"9", "A"}}},
        {"a later duplicate in one message replaces in place",
         {{instrument("1", "X"), instrument("2", "Y"), instrument("3", "X")}},
         {{"3", "X"}, {"2", "Y"}}, {{"1", std::nullopt}, {"3", "X"}, {"2", "Y"}}},
        {"two without symbol leave the second", {{instrument("1", std::nullopt), instrument("2", std::nullopt)}},
         {{"2", std::nullopt}}, {}},
        {"a known symbol in a later message keeps its place",
         {{instrument("1", "A")}, {instrument("2", "B")}, {instrument("3", "A")}},
         {{"3", "A"}, {"2", "B"}}, {{"1", std::nullopt}, {"3", "A"}}},
        {"an instrument without id matches no position", {{instrument(std::nullopt, "A")}},
         {{std::nullopt, "A"}}, {{"", std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrokerState s;
        // Each inner list is one Instruments event, so merges happen both within one message and
        // across messages.
        for (const auto& message : c.messages) s.apply_event(event::Instruments{message});
        std::vector<std::pair<Id, Symbol>> stored;
        for (const Instrument& i : s.instruments) stored.emplace_back(i.id, i.symbol);
        EXPECT_EQ(stored, c.stored);

        // Positions carry only an instrument id and no accounts event has come. The size assertion
        // shows they are applied at once.
        event::Positions positions;
        for (const auto& [instrument_id, symbol] : c.filled) {
            Position p;
            p.positionKey = PositionKey{instrument_id, std::nullopt};
            positions.positions.push_back(p);
        }
        s.apply_event(positions);
        ASSERT_EQ(s.positions.size(), c.filled.size());
        for (std::size_t k = 0; k < c.filled.size(); ++k)
            EXPECT_EQ(s.positions[k].symbol, c.filled[k].second) << "instrument id " << c.filled[k].first;
    }
}

// Lists put in whole (as the connect does with saved short locates) are what
// later merges and look-ups see.
TEST(BrokerState, ListsReplacedWholeAreMergedInto) {
    BrokerState s;
    Instrument old_q;
    old_q.id = "4";
    old_q.symbol = "Q";
    s.apply_event(event::Instruments{{old_q}});
    Instrument r = old_q;
    r.id = "6";
    r.symbol = "R";
    // Assigning the list whole must rebuild its look-ups: the next merge must find Q in slot 1,
    // not slot 0 where the earlier event put it.
    s.instruments = std::vector<Instrument>{r, old_q};
    Instrument new_q = old_q;
    new_q.id = "5";
    // Q is replaced in place by id 5, so no instrument keeps id 4.
    s.apply_event(event::Instruments{{new_q}});
    EXPECT_EQ(s.instruments, (std::vector<Instrument>{r, new_q}));
    const auto keyed = [](std::string id) {
        Position p;
        p.positionKey = PositionKey{std::move(id), std::nullopt};
        return p;
    };
    // Id 4 now matches nothing, 5 gets Q and 6 gets R.
    s.apply_event(event::Positions{"", {keyed("4"), keyed("5"), keyed("6")}});
    EXPECT_EQ(s.positions[0].symbol, std::nullopt);
    EXPECT_EQ(s.positions[1].symbol, "Q");
    EXPECT_EQ(s.positions[2].symbol, "R");

    const auto request = [](std::string id, std::string symbol) {
        ShortLocateRequest q;
        q.id = std::move(id);
        q.symbol = std::move(symbol);
        return q;
    };
    s.apply_event(event::ShortLocateUpdate{request("9", "old")});
    // The new list has id 1 twice and lacks id 9 from the earlier update.
    s.short_locate_requests = std::vector<ShortLocateRequest>{request("1", "a"), request("2", "b"), request("1", "c")};
    s.apply_event(event::ShortLocateUpdate{request("1", "d")});  // known: the first with the id
    s.apply_event(event::ShortLocateUpdate{request("9", "e")});  // unknown to the new list
    EXPECT_EQ(s.short_locate_requests, (std::vector<ShortLocateRequest>{request("1", "d"), request("2", "b"),
                                                                        request("1", "c"), request("9", "e")}));

    BrokerState copy = s;  // a copy merges on its own
    // A merge into the copy changes slot 1 there and leaves s's slot 1 as it was.
    copy.apply_event(event::ShortLocateUpdate{request("2", "f")});
    EXPECT_EQ(copy.short_locate_requests[1].symbol, "f");
    EXPECT_EQ(s.short_locate_requests[1].symbol, "b");
}

TEST(BrokerState, QuotesMergeOnlyPresentNumbers) {
    BrokerState s;
    Quote q1;
    q1.symbol = "AAPL";
    q1.bid = 10;
    q1.ask = 11;
    Quote q2;
    q2.symbol = "AAPL";
    q2.last = 10.5;
    s.apply_event(event::PriceUpdate{q1});
    // Only fields present in an update overwrite, so q2 sets last and keeps bid and ask.
    s.apply_event(event::PriceUpdate{q2});
    Quote only_symbol;
    only_symbol.symbol = "AAPL";
    // A quote carrying only the symbol changes nothing.
    s.apply_event(event::PriceUpdate{only_symbol});
    const Quote& q = s.quotes.at("AAPL");
    EXPECT_EQ(q.bid, 10);
    EXPECT_EQ(q.ask, 11);
    EXPECT_EQ(q.last, 10.5);
    EXPECT_EQ(q.symbol, "AAPL");
    EXPECT_FALSE(q.time || q.volume);
}

TEST(BrokerState, ShortLocatesRoutesAndSettings) {
    BrokerState s;
    s.apply_event(event::ShortLocateDestinations{{"D1", "D2"}});
    EXPECT_EQ(s.short_locate_destinations, (std::vector<std::string>{"D1", "D2"}));

    auto request = [](std::string id, ShortLocateStatus status) {
        ShortLocateRequest r;
        r.id = std::move(id);
        r.symbol = "S" + r.id;
        r.status = status;
        return r;
    };
    const ShortLocateRequest r1 = request("1", ShortLocateStatus::Pending);
    const ShortLocateRequest r2 = request("2", ShortLocateStatus::Pending);
    ShortLocateRequest r1b = request("1", ShortLocateStatus::Quoted);
    r1b.offer = ShortLocateOffer{100, 0.5, 50, ""};
    s.apply_event(event::ShortLocateUpdate{r1});
    s.apply_event(event::ShortLocateUpdate{r2});
    // r1b has r1's id, so it replaces r1 in slot 0 instead of being appended.
    s.apply_event(event::ShortLocateUpdate{r1b});
    EXPECT_EQ(s.short_locate_requests, (std::vector<ShortLocateRequest>{r1b, r2}));

    s.apply_event(event::DefaultRoutes{{{"A", {{"STOCK", "R1"}}}}});
    EXPECT_EQ(s.default_routes.at("A").at("STOCK"), "R1");

    s.apply_event(event::UserSettings{{{"K1", "V1"}}});
    s.apply_event(event::UserSettings{{{"K2", ""}}});
    EXPECT_EQ(s.user_settings, (SettingsMap{{"K2", ""}}));  // replaced whole
}

TEST(BrokerState, OrderRejectionMatchesByCodeOrBySymbolOfRejectedOrders) {
    auto make = [](std::optional<std::string> code, std::optional<std::string> id, std::optional<std::string> symbol,
                   std::optional<std::string> status) {
        Order o;
        o.orderCode = std::move(code);
        o.orderId = std::move(id);
        o.instrument = std::move(symbol);
        o.status = std::move(status);
        return o;
    };
    // Order 4 has no code, id or instrument, so even its REJECTED status never gets it marked.
    const std::vector<Order> orders = {
        make("K", "1", "X", "WORKING"),        // 0: code K
        make("C", "K", "Y", "FILLED"),         // 1: id K
        make("C2", "2", "X", "REJECTED"),      // 2: symbol X, rejected
        make("C3", "3", "X", "WORKING"),       // 3: symbol X, not rejected
        make(std::nullopt, std::nullopt, std::nullopt, "REJECTED"),  // 4
    };
    struct Case {
        std::string code, symbol;
        std::vector<bool> marked;
    };
    // An order is marked when its code or id equals the rejection code, or when its instrument
    // equals the rejection symbol and its status is REJECTED. Order 3 has symbol X but is WORKING,
    // so it is never marked.
    const Case cases[] = {
        {"", "X", {false, false, true, false, false}},
        {"K", "", {true, true, false, false, false}},
        {"K", "X", {true, true, true, false, false}},
        {"", "", {false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        BrokerState s;
        // An empty account id shows the orders at once and in the given order, so index i still
        // names orders[i].
        s.apply_event(event::Orders{"", orders});
        s.apply_event(event::OrderRejection{c.code, c.symbol, "why"});
        for (std::size_t i = 0; i < orders.size(); ++i) {
            EXPECT_EQ(s.orders[i].rejectReason == std::optional<std::string>("why"), c.marked[i])
                << c.code << "/" << c.symbol << " order " << i;
        }
    }
}

TEST(BrokerState, MarketDataAndIdleChangeNothing) {
    BrokerState s;
    s.apply_event(accounts_event("A"));
    const BrokerState before = s;
    // Ladder, time-and-sale and idle events leave the account, quotes and orders untouched.
    s.apply_event(event::Ladder{"X", {LadderLevel{1, 2, {}}}, {}});
    s.apply_event(event::TimeAndSale{"X", "Q", 1, 2, 3});
    s.apply_event(event::Idle{});
    EXPECT_EQ(s.current_account, before.current_account);
    EXPECT_TRUE(s.quotes.empty());
    EXPECT_TRUE(s.orders.empty());
}

namespace {

// A text whose copies fail on demand, as an allocation can: the list's indexes
// copy keys and ids, while its entries only move.
struct Brittle {
    std::string text;
    // Counts copies down and ignores moves. At 2, the first two copies pass and the third throws
    // std::bad_alloc.
    static inline int copies_before_failure = -1;  // below zero: none fails

    Brittle(std::string t) : text(std::move(t)) {}
    Brittle(const char* t) : text(t) {}
    Brittle(const Brittle& other) : text(other.text) { count_copy(); }
    Brittle(Brittle&&) noexcept = default;
    Brittle& operator=(const Brittle& other) {
        // The count comes before the copy, so a throw leaves this object as it was.
        count_copy();
        text = other.text;
        return *this;
    }
    Brittle& operator=(Brittle&&) noexcept = default;
    bool operator==(const Brittle&) const = default;

    static void count_copy() {
        if (copies_before_failure == 0) throw std::bad_alloc();
        if (copies_before_failure > 0) --copies_before_failure;
    }
};

}  // namespace

template <>
struct std::hash<Brittle> {
    // Hashes the text only, matching the defaulted equality.
    std::size_t operator()(const Brittle& b) const noexcept { return std::hash<std::string>{}(b.text); }
};

namespace {

struct Row {
    Brittle key;
    std::optional<Brittle> id;
    // n is data the key does not cover, so a put visibly replaces an entry's contents.
    int n = 0;
    bool operator==(const Row&) const = default;
};
using Rows = KeyedList<Row, &Row::key, &Row::id>;

// Keys and ids come from small sets, so repeated keys and shared ids are common.
const std::vector<std::string> row_keys = {"a", "b", "c", "d", "e"};
const std::vector<std::string> row_ids = {"1", "2", "3", "9"};

// What the list stands for: a plain vector searched from the front.
void scan_put(std::vector<Row>& rows, const Row& row) {
    // Replaces the first entry with the same key in place, or appends.
    const auto it = std::ranges::find(rows, row.key, &Row::key);
    if (it == rows.end()) rows.push_back(row);
    else *it = row;
}

std::optional<std::size_t> scan_first(const std::vector<Row>& rows, const std::string& id) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].id && rows[i].id->text == id) return i;
    return std::nullopt;
}

// The entries, the first slot of every id, and the slot every key's next put
// lands in, as the scan has them.
void expect_as_scanned(const Rows& list, const std::vector<Row>& rows) {
    ASSERT_EQ(list.entries(), rows);
    for (const std::string& id : row_ids) {
        const Row* found = list.first_with(Brittle(id));
        // first_with returns a pointer into entries; subtracting the data pointer turns it into a
        // slot.
        const auto slot = found ? std::optional(static_cast<std::size_t>(found - list.entries().data())) : std::nullopt;
        EXPECT_EQ(slot, scan_first(rows, id)) << "id " << id;
    }
    for (const std::string& key : row_keys) {
        // Each key's marker goes into a fresh copy, so every put is checked against the same list.
        // This also checks that a copy keeps a working key index.
        Rows moved = list;
        std::vector<Row> expected = rows;
        const Row marker{key, Brittle("9"), -1};
        moved.put(marker);
        scan_put(expected, marker);
        EXPECT_EQ(moved.entries(), expected) << "key " << key;
    }
}

// Runs `change` with the n-th copy from now failing, for n = 0, 1, ... until it
// goes through; returns whether it went through at the first try.
bool sweep_failures(const std::function<void(Rows&)>& change, const std::vector<Row>& before,
                    const std::vector<Row>& after) {
    // n is the number of copies allowed before one fails. It rises until the change completes, so
    // each copy the change makes gets a turn to fail.
    for (int n = 0;; ++n) {
        SCOPED_TRACE("copy " + std::to_string(n) + " fails");
        Rows list;
        // The starting list is filled before the counter is set, so its own copies never fail.
        list = before;
        bool failed = false;
        Brittle::copies_before_failure = n;
        try {
            change(list);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        // Reset before checking, because the checks copy lists and must not throw.
        Brittle::copies_before_failure = -1;
        // A failed change must leave the list exactly as before; a finished one must match the
        // scan.
        expect_as_scanned(list, failed ? before : after);
        // Finishing at n == 0 would mean the change made no copy at all.
        if (!failed || ::testing::Test::HasFatalFailure()) return n == 0;
    }
}

}  // namespace

// Whichever copy fails, the list and both indexes stay as they were; once none
// fails, the change is whole.
TEST(KeyedList, AFailedChangeLeavesListAndIndexesAsTheyWere) {
    // a and b share id 1, c has id 2 and d has none, so the first slot with id 1 is 0.
    const std::vector<Row> before = {{"a", Brittle("1"), 0}, {"b", Brittle("1"), 0}, {"c", Brittle("2"), 0},
                                     {"d", std::nullopt, 0}};
    // whole repeats key e. The list must keep both as given, and a later put with key e lands on
    // slot 0.
    const std::vector<Row> whole = {{"e", Brittle("3"), 1}, {"a", std::nullopt, 1}, {"e", Brittle("2"), 1}};
    const auto put = [](Row row) { return [row](Rows& list) { list.put(row); }; };
    const auto with_put = [&](Row row) {
        std::vector<Row> rows = before;
        scan_put(rows, row);
        return rows;
    };
    struct Case {
        const char* name;
        std::function<void(Rows&)> change;
        std::vector<Row> after;
    };
    // moved_away takes a from id 1 to id 2. The first with id 1 then becomes b, and the first with
    // id 2 becomes a, ahead of c.
    const Row new_shared{"e", Brittle("2"), 1}, new_id{"e", Brittle("3"), 1}, moved_away{"a", Brittle("2"), 1},
        gained{"d", Brittle("1"), 1};
    const Case cases[] = {
        {"a new key with an id another entry has", put(new_shared), with_put(new_shared)},
        {"a new key with a new id", put(new_id), with_put(new_id)},
        {"the first with an id moves to an id another entry has", put(moved_away), with_put(moved_away)},
        {"an entry without id gains one an entry after it has", put(gained), with_put(gained)},
        {"a whole list put in", [&](Rows& list) { list = whole; }, whole},
        {"a copy put in",
         [&](Rows& list) {
             // other is filled inside the change. Early failures therefore happen before list is
             // touched, and later ones during the assignment.
             Rows other;
             other = whole;
             list = other;
         },
         whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each change copies at least once, so success at the first try would mean no failure path
        // was exercised.
        EXPECT_FALSE(sweep_failures(c.change, before, c.after)) << "no copy to fail";
    }
}

// Random puts, whole lists and copies, some of them failing part-way, against
// the plain scan.
TEST(KeyedList, AgreesWithALinearScan) {
    // A fixed seed makes each run, and any failure, repeatable.
    std::mt19937 random(20240611);
    const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    const auto random_row = [&](int n) {
        Row row{pick(row_keys), std::nullopt, n};
        // One row in five has no id.
        if (random() % 5 != 0) row.id = Brittle(pick(row_ids));
        return row;
    };
    Rows list;
    std::vector<Row> rows;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Kinds below 16 are puts (80%), 16 and 17 assign a vector, and 18 and 19 assign another
        // list.
        const unsigned kind = random() % 20;
        std::vector<Row> next = rows;
        std::function<void()> change;
        if (kind < 16) {
            const Row row = random_row(step);
            scan_put(next, row);
            // row is captured by copy here, while the counter still lets every copy pass.
            change = [&list, row] { list.put(row); };
        } else {
            next.clear();
            // Whole lists have 0 to 6 rows, and their keys may repeat.
            for (unsigned k = random() % 7; k > 0; --k) next.push_back(random_row(step));
            if (kind < 18) {
                change = [&list, next] { list = next; };
            } else {
                // other is built before the counter is set, so only assigning it can fail.
                Rows other;
                other = next;
                change = [&list, other] { list = other; };
            }
        }
        // One step in eight gets a failure at one of its first four copies.
        Brittle::copies_before_failure = random() % 8 == 0 ? static_cast<int>(random() % 4) : -1;
        try {
            change();
            // The expected rows advance only if the change finished.
            rows = std::move(next);
        } catch (const std::bad_alloc&) {
        }
        Brittle::copies_before_failure = -1;
        expect_as_scanned(list, rows);
        // Stops at the first fatal mismatch instead of repeating it for every remaining step.
        if (HasFatalFailure()) return;
    }
}
