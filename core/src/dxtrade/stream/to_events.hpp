#pragma once
// DXtrade stream messages to broker events.

#include "domain/events.hpp"
#include "dxtrade/stream/messages.hpp"
#include "dxtrade/stream/wire.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::dxtrade {

// Never fails; the list may be empty. Unhandled messages give no event (with
// the stream's debug switch on, "[ws] Unhandled message type={} body={}").
std::vector<BrokerEvent> ws_message_to_events(WsMessage message);

// One PriceUpdate per quote, in order.
std::vector<BrokerEvent> price_updates_to_events(std::vector<Quote> quotes);

AccountInfo account_info_from_wire(DxTradeAccount account);

// The books of a Ladder message not yet looked at.
struct LadderCursor {
    std::vector<LadderBookWire> books;
    std::size_t next = 0;
};

// The Ladder event of the next book whose model filter is exactly "ORDER";
// other books are passed over. Nothing once the books are used up.
std::optional<BrokerEvent> next_ladder_event(LadderCursor& cursor);

// Walks the groups of a TimeAndSale message group by group, entry by entry.
struct TimeAndSaleCursor {
    std::vector<TimeAndSaleSymbolWire> groups;  // groups[next_group..] not yet entered
    std::size_t next_group = 0;
    std::optional<std::string> symbol;  // the group being walked
    std::vector<TimeAndSaleEntryWire> entries;
    std::size_t next_entry = 0;

    explicit TimeAndSaleCursor(std::vector<TimeAndSaleSymbolWire> all) : groups(std::move(all)) {}
};

std::optional<BrokerEvent> next_time_and_sale_event(TimeAndSaleCursor& cursor);

}  // namespace tolvane::dxtrade
