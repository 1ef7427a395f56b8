/*
 * Runs the three snapshot requests over a TWS client and turns each reply stream into an Answer.
 * ask makes the request, hands a reading function an ItemSource built by items_of, then settles
 * why a broken reading stopped and cancels the request. The read_ functions stop at the first
 * end-marker item; if the source gives out first, they mark the answer with ran_out, which ask
 * replaces with given_up or the stream's own error. The public ask_ functions bind these together,
 * and fetch_account_summary adds the best-effort filter and the mapping to metrics.
 */
#include "ibkr/fetch.hpp"

#include "ibkr/convert.hpp"

#include <cmath>
#include <utility>
#include <variant>

namespace tolvane::ibkr {
namespace {

// Marks a reading whose source gave out before the end marker.
const tws::Error ran_out{"the answer ended before its end marker"};
// Replaces ran_out when the halt predicate, not the stream, ended the reading.
const tws::Error given_up{"the request was given up"};

// Items until the stream ends or, with a halt, until it is asked for.
template <class T>
ItemSource<T> items_of(tws::Stream<T>& stream, const Halt& halt, bool& halted) {
    // With no halt predicate the source blocks on next() until an item arrives or the stream ends.
    if (!halt.asked) return [&stream] { return stream.next(); };
    // With a halt, each wait lasts at most slice (100 ms by default); try_next then tells a quiet
    // stream from an ended one. An error means ended, an empty value means still open with nothing
    // waiting, so the halt is checked again, and an item that slipped in is returned.
    return [&stream, &halt, &halted]() -> std::optional<T> {
        while (!halt.asked()) {
            if (auto item = stream.next_for(halt.slice)) return item;
            auto waiting = stream.try_next();
            if (!waiting) return std::nullopt;  // ended: the stream keeps why
            if (*waiting) return std::move(*waiting);
        }
        // Recorded so that ask reports given_up instead of the stream's own reason.
        halted = true;
        return std::nullopt;
    };
}

// Why such a reading ran out: the stream knows.
template <class T>
tws::Error end_reason(tws::Stream<T>& stream) {
    // Called once the source gave out; a try_next without an error means the stream recorded no
    // end reason, so the generic ran_out stands.
    auto after = stream.try_next();
    if (!after) return std::move(after.error());
    return ran_out;
}

// A failed request returns the client's error untouched, with no reading and no cancel. Otherwise
// the reading runs to its end marker or until its source gives out; only then is broken, set to
// ran_out by the reader, rewritten.
template <class Item, class Read>
auto ask(tws::Result<tws::Stream<Item>> stream, const Halt& halt, const Read& read)
    -> Asked<decltype(read(ItemSource<Item>{}).items)> {
    if (!stream) return std::unexpected(std::move(stream.error()));
    bool halted = false;
    auto answer = read(items_of(*stream, halt, halted));
    if (answer.broken) answer.broken = halted ? given_up : end_reason(*stream);
    // Whichever way the reading stopped, the request ends here, once.
    stream->cancel();
    return answer;
}

// An absent tag gives nothing, so each metric stays unset on its own.
std::optional<double> value_of(const SummaryValues& values, const char* tag) {
    const auto found = values.find(tag);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

}  // namespace

const std::string_view summary_tags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,EquityWithLoanValue,"
    "PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,SMA,InitMarginReq,MaintMarginReq,"
    "AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds,"
    "FullExcessLiquidity,LookAheadNextChange,LookAheadInitMarginReq,LookAheadMaintMarginReq,"
    "LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

// uid joins account and contract id: account ACC with con_id 265598 gives ACC-265598. cost is the
// absolute holding times the average cost, so a short of -10 at 150 gives 1500, while quantity
// keeps the sign.
Position position_from_ibkr(const tws::PositionRow& row) {
    const std::string contract_id = std::to_string(row.contract.con_id);
    Position position;
    position.uid = row.account + "-" + contract_id;
    position.accountId = row.account;
    position.positionKey = PositionKey{contract_id, row.contract.symbol};
    position.quantity = row.position;
    position.cost = std::fabs(row.position) * row.avg_cost;
    position.costBasis = row.avg_cost;
    position.symbol = row.contract.symbol;
    return position;
}

Answer<std::vector<Position>> read_positions(const ItemSource<tws::PositionItem>& next,
                                             std::string_view account_id) {
    Answer<std::vector<Position>> answer;
    while (auto item = next()) {
        const auto* row = std::get_if<tws::PositionRow>(&*item);
        if (!row) return answer;  // the end of the answer
        // A NaN position is kept: only a true zero means "no position".
        if (row->account != account_id || row->position == 0.0) continue;
        answer.items.push_back(position_from_ibkr(*row));
    }
    // Reached only when the source gave out before any end item; ask replaces this with the real
    // reason.
    answer.broken = ran_out;
    return answer;
}

Answer<std::vector<Order>> read_open_orders(const ItemSource<tws::OpenOrderItem>& next) {
    // Latest status per order id. A status applies only to open orders that arrive after it; one
    // arriving later does not change an order already pushed.
    std::unordered_map<std::int32_t, tws::OrderStatus> statuses;
    Answer<std::vector<Order>> answer;
    while (auto item = next()) {
        if (std::holds_alternative<tws::OpenOrdersEnd>(*item)) return answer;
        if (auto* status = std::get_if<tws::OrderStatus>(&*item)) {
            const std::int32_t id = status->order_id;
            statuses.insert_or_assign(id, std::move(*status));
        } else if (const auto* open_order = std::get_if<tws::OpenOrder>(&*item)) {
            const auto found = statuses.find(open_order->order_id);
            answer.items.push_back(
                order_from_ibkr(*open_order, found == statuses.end() ? nullptr : &found->second));
        }
    }
    answer.broken = ran_out;
    return answer;
}

Answer<SummaryValues> read_summary(const ItemSource<tws::AccountSummaryItem>& next, std::string_view account_id) {
    Answer<SummaryValues> answer;
    while (auto item = next()) {
        const auto* row = std::get_if<tws::AccountSummaryRow>(&*item);
        if (!row) return answer;  // the end marker
        if (row->account != account_id) continue;
        // A value that is not a complete number, such as the text of AccountType, is dropped, and
        // a repeated tag overwrites the earlier value.
        if (auto value = parse_complete_number(row->value)) answer.items.insert_or_assign(row->tag, *value);
    }
    answer.broken = ran_out;
    return answer;
}

std::optional<AccountMetrics> metrics_from_summary(const SummaryValues& values) {
    // An empty map, whether nothing arrived or no value parsed, gives no metrics at all.
    if (values.empty()) return std::nullopt;
    AccountMetrics metrics;
    metrics.availableFunds = value_of(values, "AvailableFunds");
    metrics.openPl = value_of(values, "UnrealizedPnL");
    metrics.equity = value_of(values, "EquityWithLoanValue");
    metrics.initialMargin = value_of(values, "InitMarginReq");
    metrics.maintenanceMargin = value_of(values, "MaintMarginReq");
    metrics.netLiquidation = value_of(values, "NetLiquidation");
    metrics.cashWithoutLoan = value_of(values, "TotalCashValue");
    metrics.stockBuyingPower = value_of(values, "BuyingPower");
    metrics.dayClosedPl = value_of(values, "RealizedPnL");
    return metrics;
}

Asked<std::vector<Position>> ask_positions(tws::Client& client, std::string_view account_id, const Halt& halt) {
    return ask(client.request_positions(account_id), halt,
               [account_id](const ItemSource<tws::PositionItem>& next) { return read_positions(next, account_id); });
}

Asked<std::vector<Order>> ask_open_orders(tws::Client& client, const Halt& halt) {
    return ask(client.request_all_open_orders(), halt, read_open_orders);
}

Asked<SummaryValues> ask_account_summary(tws::Client& client, std::string_view account_id, const Halt& halt) {
    // The group "All" with the account id; rows of other accounts are still dropped by
    // read_summary.
    return ask(client.request_account_summary("All", summary_tags, account_id), halt,
               [account_id](const ItemSource<tws::AccountSummaryItem>& next) {
                   return read_summary(next, account_id);
               });
}

BrokerError fetch_failure(std::string_view what, std::string_view reason) {
    return BrokerError::config("Failed to fetch " + std::string(what) + ": " + std::string(reason));
}

std::optional<AccountMetrics> fetch_account_summary(tws::Client& client, std::string_view account_id,
                                                    const Halt& halt) {
    // usable_answer keeps a reading that broke off for any reason but a time-out, so a lost
    // connection still yields the values already read; a failed request or a time-out gives
    // nothing.
    auto values = usable_answer(ask_account_summary(client, account_id, halt));
    if (!values) return std::nullopt;
    return metrics_from_summary(*values);
}

}  // namespace tolvane::ibkr
