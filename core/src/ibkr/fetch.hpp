#pragma once
// Snapshot reads over the TWS client: one account's positions, every open
// order of the connection, one account's summary. One reading each, taken
// two ways: whole, where anything short of the gateway's complete answer is a
// failure (the connect, the position polls and the broker operations), and
// best effort (the account summary of each P&L event).

#include "domain/error.hpp"
#include "domain/records.hpp"

#include "tws/client.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane::ibkr {

// The answer of one request, item by item; nothing once it has ended.
template <class T>
using ItemSource = std::function<std::optional<T>()>;

// What one request brought, in arrival order, and why its end never came
// (connection lost, an undecodable reply, the gateway's error answer, the
// reply time-out); nothing there when it did.
template <class T>
struct Answer {
    T items{};
    std::optional<tws::Error> broken;
};

// An answer, or the client's error when the request could not be made.
template <class T>
using Asked = tws::Result<Answer<T>>;

// Lets a worker give a request up: asked between waits of `slice`. A reading
// given up is marked broken; its caller, who asked, knows why.
struct Halt {
    std::function<bool()> asked;
    std::chrono::milliseconds slice{100};
};

// Numeric values by tag; the later row of a tag wins.
using SummaryValues = std::unordered_map<std::string, double>;

// The tags the summary request asks for, in the order it sends them.
extern const std::string_view summary_tags;

Asked<std::vector<Position>> ask_positions(tws::Client& client, std::string_view account_id,
                                           const Halt& halt = {});
Asked<std::vector<Order>> ask_open_orders(tws::Client& client, const Halt& halt = {});
Asked<SummaryValues> ask_account_summary(tws::Client& client, std::string_view account_id,
                                         const Halt& halt = {});

// The whole answer, or the text of why there is none.
template <class T>
std::expected<T, std::string> whole_answer(Asked<T> asked) {
    if (!asked) return std::unexpected(std::move(asked.error().message));
    if (asked->broken) return std::unexpected(std::move(asked->broken->message));
    return std::move(asked->items);
}

// Best effort: nothing usable when the request could not be made or the
// gateway left it unanswered; an answer that broke off keeps what arrived.
template <class T>
std::expected<T, std::string> usable_answer(Asked<T> asked) {
    if (!asked) return std::unexpected(std::move(asked.error().message));
    if (asked->broken && asked->broken->timed_out) return std::unexpected(std::move(asked->broken->message));
    return std::move(asked->items);
}

// "Failed to fetch {what}: {reason}"
BrokerError fetch_failure(std::string_view what, std::string_view reason);

// Best effort and silent; nothing when no row of the account carried a number.
std::optional<AccountMetrics> fetch_account_summary(tws::Client& client, std::string_view account_id,
                                                    const Halt& halt = {});

// The readings behind the requests: each stops at its answer's end marker,
// or, marked broken, when the source gives out first.
Position position_from_ibkr(const tws::PositionRow& row);
Answer<std::vector<Position>> read_positions(const ItemSource<tws::PositionItem>& next, std::string_view account_id);
Answer<std::vector<Order>> read_open_orders(const ItemSource<tws::OpenOrderItem>& next);
Answer<SummaryValues> read_summary(const ItemSource<tws::AccountSummaryItem>& next, std::string_view account_id);
std::optional<AccountMetrics> metrics_from_summary(const SummaryValues& values);

}  // namespace tolvane::ibkr
