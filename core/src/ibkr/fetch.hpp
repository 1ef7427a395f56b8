#pragma once
// Snapshot reads over the TWS client: one account's positions, every open
// order of the connection, one account's summary. None reports an error: a
// request that cannot be made, or that the gateway leaves without an answer
// for the reply time-out, gives an empty answer; one that breaks off gives
// what arrived before.

#include "domain/records.hpp"

#include "tws/client.hpp"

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

// The tags the summary request asks for, in the order it sends them.
extern const std::string_view summary_tags;

// Prints "[ibkr] failed to fetch positions: {}" when the request fails or times out.
std::vector<Position> fetch_ibkr_positions(tws::Client& client, std::string_view account_id);
// Prints "[ibkr] failed to fetch open orders: {}" when the request fails or times out.
std::vector<Order> fetch_ibkr_open_orders(tws::Client& client);
// Silent; nothing when no row of the account carried a number.
std::optional<AccountMetrics> fetch_account_summary(tws::Client& client, std::string_view account_id);

// The readings behind the three fetches.
Position position_from_ibkr(const tws::PositionRow& row);
std::vector<Position> read_positions(const ItemSource<tws::PositionItem>& next, std::string_view account_id);
std::vector<Order> read_open_orders(const ItemSource<tws::OpenOrderItem>& next);
// Numeric values by tag; the later row of a tag wins. Stops at the end marker
// or at anything else that is not a row.
using SummaryValues = std::unordered_map<std::string, double>;
void read_summary(const ItemSource<tws::AccountSummaryItem>& next, std::string_view account_id,
                  SummaryValues& values);
std::optional<AccountMetrics> metrics_from_summary(const SummaryValues& values);

}  // namespace tolvane::ibkr
