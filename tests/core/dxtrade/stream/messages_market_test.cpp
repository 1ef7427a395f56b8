/*
 * Checks that decode_ws_message decodes QUOTE, TRADE, SUMMARY, LADDER and TIME_AND_SALE list
 * bodies, in both object and positional array element forms. Any element that fails makes the
 * whole message fall back to msg::Unhandled with the parsed body.
 */
#include "dxtrade/stream/messages.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::dxtrade {
namespace {

struct Case {
    const char* name;
    std::string type;
    std::string body;
    // Every body here is valid JSON text; the test parses it directly.
    std::optional<WsMessage> expected;  // none: the body must fail
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MarketFamily : public testing::TestWithParam<Case> {};

TEST_P(MarketFamily, Decodes) {
    const Case& c = GetParam();
    // Parsed once and reused, so the fallback expectation compares against the same Json value the
    // decoder was given.
    Json body = Json::parse(c.body);
    WsMessage m = decode_ws_message(WsEnvelope{c.type, nullptr, body});
    if (c.expected) {
        EXPECT_EQ(m, *c.expected);
    } else {
        EXPECT_EQ(m, WsMessage(msg::Unhandled{c.type, body}));
    }
}

// The arguments are in bid, ask, last, time, volume order, while Quote itself takes the symbol
// last.
Quote quote(std::string symbol, std::optional<double> bid, std::optional<double> ask, std::optional<double> last,
            std::optional<std::int64_t> time, std::optional<std::int64_t> volume = std::nullopt) {
    return Quote{bid, ask, last, time, volume, std::move(symbol)};
}

// The quotes case shows several rules. An element without a symbol is dropped, but an empty symbol
// is kept. markPrice becomes last and date becomes time. The array form is positional, so six
// elements fail. Integer fields reject 5.0, and text where a number is expected fails the entire
// list. For trades, quantity is not used, but the third array element is volume. SUMMARY always
// decodes to an empty Summary once its fields type-check. A ladder maker without a size gets 0.
// Time-and-sale arrays take four or five elements, and a missing exchange stays unset.
INSTANTIATE_TEST_SUITE_P(
    Messages, MarketFamily,
    testing::Values(
        Case{"quotes", "QUOTE",
             R"([{"symbol":"AAPL","bid":1,"ask":2.5,"markPrice":2,"date":17,"x":"y"},{"bid":3},{"symbol":""},
                 ["MSFT",4,5]])",
             msg::Quotes{{quote("AAPL", 1, 2.5, 2, 17), quote("", {}, {}, {}, {}), quote("MSFT", 4, 5, {}, {})}}},
        Case{"quote_empty", "QUOTE", "[]", msg::Quotes{}},
        Case{"quote_object_fails", "QUOTE", R"({"symbol":"A"})", std::nullopt},
        Case{"quote_text_bid_fails", "QUOTE", R"([{"symbol":"A"},{"symbol":"B","bid":"1"}])", std::nullopt},
        Case{"quote_float_date_fails", "QUOTE", R"([{"symbol":"A","date":5.0}])", std::nullopt},
        Case{"quote_six_elements_fail", "QUOTE", R"([["A",1,2,3,4,5]])", std::nullopt},
        Case{"trades", "TRADE", R"([{"symbol":"A","last":9.5,"quantity":3,"time":8,"lastDirection":-1},{"last":1}])",
             msg::Trade{{quote("A", {}, {}, 9.5, 8)}}},
        Case{"trade_volume", "TRADE", R"([["A",1,100]])", msg::Trade{{quote("A", {}, {}, 1, {}, 100)}}},
        Case{"trade_text_direction_fails", "TRADE", R"([{"symbol":"A","lastDirection":"UP"}])", std::nullopt},
        Case{"summary_gives_nothing", "SUMMARY", R"([{"symbol":"A","dayHigh":5,"openInterest":7}])", msg::Summary{}},
        Case{"summary_bad_fails", "SUMMARY", R"([{"openInterest":7.5}])", std::nullopt},
        Case{"ladder", "LADDER",
             R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},
                  "bids":[{"price":1.5,"size":10,"marketMakerTOs":[{"exchangeCode":"Q"},["N",4]]}],
                  "asks":[[2,3]]},
                 [["B","MM"]]])",
             msg::Ladder{{LadderBookWire{{"A", "ORDER"}, {{1.5, 10, {{"Q", 0}, {"N", 4}}}}, {{2, 3, {}}}},
                          LadderBookWire{{"B", "MM"}, {}, {}}}}},
        Case{"ladder_level_without_price_fails", "LADDER",
             R"([{"orderBookSymbol":["A","ORDER"],"bids":[{"size":1}]}])", std::nullopt},
        Case{"ladder_null_bids_fail", "LADDER", R"([{"orderBookSymbol":["A","ORDER"],"bids":null}])", std::nullopt},
        Case{"ladder_null_maker_size_fails", "LADDER",
             R"([{"orderBookSymbol":["A","ORDER"],"bids":[[1,1,[{"exchangeCode":"Q","size":null}]]]}])",
             std::nullopt},
        Case{"ladder_missing_symbol_record_fails", "LADDER", R"([{"bids":[]}])", std::nullopt},
        Case{"time_and_sale", "TIME_AND_SALE",
             R"([{"symbol":"A","list":[{"time":1,"price":2,"size":3},[4,null,5.5,6],[7,"X",8,9,"T"]]},
                 {"symbol":"B"}])",
             msg::TimeAndSale{{TimeAndSaleSymbolWire{"A",
                                                     {{1, std::nullopt, 2, 3, std::nullopt},
                                                      {4, std::nullopt, 5.5, 6, std::nullopt},
                                                      {7, "X", 8, 9, "T"}}},
                               TimeAndSaleSymbolWire{"B", {}}}}},
        Case{"time_and_sale_three_elements_fail", "TIME_AND_SALE", R"([{"symbol":"A","list":[[1,"X",2]]}])",
             std::nullopt},
        Case{"time_and_sale_float_size_fails", "TIME_AND_SALE",
             R"([{"symbol":"A","list":[{"time":1,"price":2,"size":10.0}]}])", std::nullopt}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::dxtrade
