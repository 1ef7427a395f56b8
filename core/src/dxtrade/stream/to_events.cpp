/*
 * Turns each decoded stream message into zero or more broker events. `ws_message_to_events` visits
 * the WsMessage variant and calls the `to_events` overload for its alternative. Most overloads
 * give one event and price lists give one per quote. Ladder and TimeAndSale messages are walked
 * with `next_ladder_event` and `next_time_and_sale_event`, which skip or split wire groups one
 * event at a time. Unhandled messages give nothing and only log.
 */
#include "dxtrade/stream/to_events.hpp"

#include "domain/debug.hpp"
#include "domain/diagnostics.hpp"
#include "json/lenient.hpp"
#include "json/writer.hpp"

#include <utility>

namespace tolvane::dxtrade {
namespace {

// Takes the wire by value so exchange codes can be moved into the level.
LadderLevel ladder_level(LadderLevelWire wire) {
    // The market makers start empty and are filled one per `marketMakerTOs` entry, in order.
    LadderLevel level{wire.price, wire.size, {}};
    level.market_makers.reserve(wire.marketMakerTOs.size());
    for (auto& maker : wire.marketMakerTOs) {
        level.market_makers.push_back(LadderExchange{std::move(maker.exchangeCode), maker.size});
    }
    return level;
}

std::vector<LadderLevel> ladder_levels(std::vector<LadderLevelWire> wires) {
    std::vector<LadderLevel> levels;
    levels.reserve(wires.size());
    for (auto& wire : wires) levels.push_back(ladder_level(std::move(wire)));
    return levels;
}

// Wraps a single event in a vector, giving all overloads one return type.
std::vector<BrokerEvent> one(BrokerEvent event) {
    std::vector<BrokerEvent> events;
    events.push_back(std::move(event));
    return events;
}

std::vector<BrokerEvent> to_events(msg::Accounts m) {
    event::Accounts accounts;
    accounts.accounts.reserve(m.available_accounts.size());
    for (auto& account : m.available_accounts) accounts.accounts.push_back(account_info_from_wire(std::move(account)));
    // The current account is optional. When present, it is converted the same way as the list
    // entries.
    if (m.current_account) accounts.current = account_info_from_wire(std::move(*m.current_account));
    return one(std::move(accounts));
}

std::vector<BrokerEvent> to_events(msg::AccountSwitched m) {
    return one(event::AccountSwitched{std::move(m.account_id)});
}

std::vector<BrokerEvent> to_events(msg::AccountMetricsUpdate m) {
    return one(event::MetricsUpdate{std::move(m.metrics), std::move(m.account_id)});
}

std::vector<BrokerEvent> to_events(msg::Orders m) {
    return one(event::Orders{std::move(m.account_id), std::move(m.orders)});
}

std::vector<BrokerEvent> to_events(msg::Positions m) {
    return one(event::Positions{std::move(m.account_id), std::move(m.positions)});
}

std::vector<BrokerEvent> to_events(msg::Instruments m) { return one(event::Instruments{std::move(m.instruments)}); }

// Quotes, Trade and Summary all share `price_updates_to_events`. An empty quote list, as in the
// decoder's Summary, gives no events.
std::vector<BrokerEvent> to_events(msg::Quotes m) { return price_updates_to_events(std::move(m.quotes)); }
std::vector<BrokerEvent> to_events(msg::Trade m) { return price_updates_to_events(std::move(m.quotes)); }
std::vector<BrokerEvent> to_events(msg::Summary m) { return price_updates_to_events(std::move(m.quotes)); }

std::vector<BrokerEvent> to_events(msg::ShortLocateDestinations m) {
    return one(event::ShortLocateDestinations{std::move(m.destinations)});
}

std::vector<BrokerEvent> to_events(msg::ShortLocateUpdate m) {
    return one(event::ShortLocateUpdate{std::move(m.request)});
}

// Each request becomes its own ShortLocateUpdate event, in order; an empty list gives none.
std::vector<BrokerEvent> to_events(msg::ShortLocateOrders m) {
    std::vector<BrokerEvent> events;
    events.reserve(m.requests.size());
    for (auto& request : m.requests) events.push_back(event::ShortLocateUpdate{std::move(request)});
    return events;
}

std::vector<BrokerEvent> to_events(msg::DefaultRoutes m) { return one(event::DefaultRoutes{std::move(m.routes)}); }

std::vector<BrokerEvent> to_events(msg::UserSettings m) { return one(event::UserSettings{std::move(m.settings)}); }

std::vector<BrokerEvent> to_events(msg::Ladder m) {
    std::vector<BrokerEvent> events;
    // Books whose model filter is not "ORDER" produce no event here.
    LadderCursor cursor{std::move(m.books)};
    while (auto event = next_ladder_event(cursor)) events.push_back(std::move(*event));
    return events;
}

std::vector<BrokerEvent> to_events(msg::TimeAndSale m) {
    std::vector<BrokerEvent> events;
    // Gives one event per entry across all groups, in group order and then entry order.
    TimeAndSaleCursor cursor{std::move(m.groups)};
    while (auto event = next_time_and_sale_event(cursor)) events.push_back(std::move(*event));
    return events;
}

std::vector<BrokerEvent> to_events(msg::OrderRejected m) {
    return one(event::OrderRejection{std::move(m.code), std::move(m.symbol), std::move(m.reason)});
}

std::vector<BrokerEvent> to_events(msg::Unhandled m) {
    if (debug_enabled(DebugArea::Stream)) {
        // The body is printed whole only when stream debugging is on. The result is empty either
        // way.
        diagnostic_line("[ws] Unhandled message type=" + m.message_type + " body=" + json::to_compact(m.body));
    }
    return {};
}

}  // namespace

std::vector<BrokerEvent> ws_message_to_events(WsMessage message) {
    // The overload is picked by the alternative's type, so every alternative of WsMessage needs a
    // `to_events` overload here for this to compile.
    return std::visit([](auto&& m) { return to_events(std::move(m)); }, std::move(message));
}

std::vector<BrokerEvent> price_updates_to_events(std::vector<Quote> quotes) {
    std::vector<BrokerEvent> events;
    events.reserve(quotes.size());
    for (auto& quote : quotes) events.push_back(event::PriceUpdate{std::move(quote)});
    return events;
}

AccountInfo account_info_from_wire(DxTradeAccount account) {
    // `id` was read as a raw JSON value; `lenient_string` turns it into the account's text id.
    return AccountInfo{json::lenient_string(account.id), std::move(account.accountCode), std::move(account.cashType),
                       std::move(account.tradeAssetTypes), std::move(account.currency), account.paperMoney};
}

std::optional<BrokerEvent> next_ladder_event(LadderCursor& cursor) {
    while (cursor.next < cursor.books.size()) {
        LadderBookWire& book = cursor.books[cursor.next++];
        // The filter must be exactly "ORDER"; any other value, including one in a different case,
        // is skipped.
        if (book.orderBookSymbol.modelFilter != "ORDER") continue;
        return event::Ladder{book.orderBookSymbol.symbol, ladder_levels(std::move(book.bids)),
                             ladder_levels(std::move(book.asks))};
    }
    return std::nullopt;
}

std::optional<BrokerEvent> next_time_and_sale_event(TimeAndSaleCursor& cursor) {
    for (;;) {
        // Serves the rest of the current group first. `symbol` is empty before the first group is
        // entered and after the last group is used up.
        if (cursor.symbol && cursor.next_entry < cursor.entries.size()) {
            TimeAndSaleEntryWire& entry = cursor.entries[cursor.next_entry++];
            // The symbol is copied because every entry of the group shares it. A missing
            // `exchangeCode` becomes empty text.
            return event::TimeAndSale{*cursor.symbol, std::move(entry.exchangeCode).value_or(std::string{}),
                                      entry.time, entry.price, entry.size};
        }
        // The cursor clears the finished group before loading the next, so nothing carries over.
        // Groups with no entries loop straight through. For example, groups A with 2 entries, B
        // with 0 and C with 1 give A, A, C, then nothing.
        cursor.symbol.reset();
        cursor.entries.clear();
        cursor.next_entry = 0;
        // Once every group has been entered, this returns nothing on every later call, since
        // `symbol` stays reset.
        if (cursor.next_group >= cursor.groups.size()) return std::nullopt;
        TimeAndSaleSymbolWire& group = cursor.groups[cursor.next_group++];
        cursor.symbol = std::move(group.symbol);
        cursor.entries = std::move(group.list);
    }
}

}  // namespace tolvane::dxtrade
