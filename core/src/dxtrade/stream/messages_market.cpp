// Quote, trade, summary, ladder and time-and-sale messages.

#include "dxtrade/stream/messages_detail.hpp"

#include <cstddef>
#include <optional>

namespace tolvane::dxtrade::decoding {
namespace {

// Owns the quote wires read from one body, plus the index of the next wire to look at. `next` only
// grows, so each wire is handed out at most once.
struct QuoteCursor {
    std::vector<QuoteWire> wires;
    std::size_t next = 0;
};

// The Quote of the next wire quote that names a symbol.
std::optional<Quote> next_quote_update(QuoteCursor& cursor) {
    while (cursor.next < cursor.wires.size()) {
        // The index moves forward before the symbol check, so a skipped wire is never looked at
        // again.
        QuoteWire& wire = cursor.wires[cursor.next++];
        if (!wire.symbol) continue;
        // The symbol is moved out of the wire. The fifth slot, which a trade fills with its
        // volume, stays empty for a quote.
        return Quote{wire.bid, wire.ask, wire.markPrice, wire.date, std::nullopt, std::move(*wire.symbol)};
    }
    return std::nullopt;
}

}  // namespace

// A reading error on any part of the body fails the whole envelope through `failed`. Otherwise
// quotes without a symbol are dropped and the rest keep their order. For example, three wires
// where the middle one lacks a symbol give two Quotes: the first and the third.
WsMessage quote(Input& in) {
    auto wires = read_quote_wires(in.body);
    if (!wires) return failed(in, wires.error());
    msg::Quotes message;
    QuoteCursor cursor{std::move(*wires)};
    while (auto q = next_quote_update(cursor)) message.quotes.push_back(std::move(*q));
    return message;
}

WsMessage trade(Input& in) {
    auto wires = read_trade_wires(in.body);
    if (!wires) return failed(in, wires.error());
    msg::Trade message;
    for (TradeWire& wire : *wires) {
        if (!wire.symbol) continue;
        // Bid and ask stay empty. The trade's last price goes in the slot a quote uses for its
        // mark price, and its time goes in the date slot.
        message.quotes.push_back(
            Quote{std::nullopt, std::nullopt, wire.last, wire.time, wire.volume, std::move(*wire.symbol)});
    }
    return message;
}

// A body that reads gives an empty Summary. One that fails to read goes to `failed` like the other
// types.
WsMessage summary(Input& in) {
    auto wires = read_summary_wires(in.body);
    if (!wires) return failed(in, wires.error());
    return msg::Summary{};
}

WsMessage ladder(Input& in) {
    auto books = read_ladder_books(in.body);
    if (!books) return failed(in, books.error());
    // The books are passed on whole. Filtering by model filter happens later, in
    // `next_ladder_event`.
    return msg::Ladder{std::move(*books)};
}

WsMessage time_and_sale(Input& in) {
    auto groups = read_time_and_sale_groups(in.body);
    if (!groups) return failed(in, groups.error());
    // The groups are passed on whole. `next_time_and_sale_event` later splits them into one event
    // per entry.
    return msg::TimeAndSale{std::move(*groups)};
}

}  // namespace tolvane::dxtrade::decoding
