#include "ibkr/fetch.hpp"

#include "domain/diagnostics.hpp"
#include "ibkr/convert.hpp"

#include <cmath>
#include <utility>
#include <variant>

namespace tolvane::ibkr {
namespace {

template <class T>
ItemSource<T> items_of(tws::Stream<T>& stream) {
    return [&stream] { return stream.next(); };
}

// After the reading stopped: why, when it was the reply time-out. An answer
// that broke off otherwise keeps what arrived.
template <class T>
std::optional<std::string> timed_out(tws::Stream<T>& stream) {
    auto after = stream.try_next();
    if (after || !after.error().timed_out) return std::nullopt;
    return after.error().message;
}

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

std::vector<Position> read_positions(const ItemSource<tws::PositionItem>& next, std::string_view account_id) {
    std::vector<Position> positions;
    while (auto item = next()) {
        const auto* row = std::get_if<tws::PositionRow>(&*item);
        if (!row) break;  // the end of the answer
        // A NaN position is kept: only a true zero means "no position".
        if (row->account != account_id || row->position == 0.0) continue;
        positions.push_back(position_from_ibkr(*row));
    }
    return positions;
}

std::vector<Order> read_open_orders(const ItemSource<tws::OpenOrderItem>& next) {
    std::unordered_map<std::int32_t, tws::OrderStatus> statuses;
    std::vector<Order> orders;
    while (auto item = next()) {
        if (std::holds_alternative<tws::OpenOrdersEnd>(*item)) break;
        if (auto* status = std::get_if<tws::OrderStatus>(&*item)) {
            const std::int32_t id = status->order_id;
            statuses.insert_or_assign(id, std::move(*status));
        } else if (const auto* open_order = std::get_if<tws::OpenOrder>(&*item)) {
            const auto found = statuses.find(open_order->order_id);
            orders.push_back(order_from_ibkr(*open_order, found == statuses.end() ? nullptr : &found->second));
        }
    }
    return orders;
}

void read_summary(const ItemSource<tws::AccountSummaryItem>& next, std::string_view account_id,
                  SummaryValues& values) {
    while (auto item = next()) {
        const auto* row = std::get_if<tws::AccountSummaryRow>(&*item);
        if (!row) return;  // the end marker, or the gateway's error answer
        if (row->account != account_id) continue;
        if (auto value = parse_complete_number(row->value)) values.insert_or_assign(row->tag, *value);
    }
}

std::optional<AccountMetrics> metrics_from_summary(const SummaryValues& values) {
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

std::vector<Position> fetch_ibkr_positions(tws::Client& client, std::string_view account_id) {
    auto stream = client.request_positions(account_id);
    if (!stream) {
        diagnostic_line("[ibkr] failed to fetch positions: " + stream.error().message);
        return {};
    }
    auto positions = read_positions(items_of(*stream), account_id);
    const auto silence = timed_out(*stream);
    stream->cancel();
    if (silence) {
        diagnostic_line("[ibkr] failed to fetch positions: " + *silence);
        return {};
    }
    return positions;
}

std::vector<Order> fetch_ibkr_open_orders(tws::Client& client) {
    auto stream = client.request_all_open_orders();
    if (!stream) {
        diagnostic_line("[ibkr] failed to fetch open orders: " + stream.error().message);
        return {};
    }
    auto orders = read_open_orders(items_of(*stream));
    if (const auto silence = timed_out(*stream)) {
        diagnostic_line("[ibkr] failed to fetch open orders: " + *silence);
        return {};
    }
    return orders;
}

std::optional<AccountMetrics> fetch_account_summary(tws::Client& client, std::string_view account_id) {
    auto stream = client.request_account_summary("All", summary_tags, account_id);
    if (!stream) return std::nullopt;
    SummaryValues values;
    read_summary(items_of(*stream), account_id, values);
    const bool silent = timed_out(*stream).has_value();
    // Whichever way the reading stopped, the subscription ends here, once.
    stream->cancel();
    if (silent) return std::nullopt;
    return metrics_from_summary(values);
}

}  // namespace tolvane::ibkr
