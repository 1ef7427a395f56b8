// Symbol search and instrument details: one GET each, the reply read as JSON.
#include "dxtrade/rest/rest_broker.hpp"

#include "dxtrade/record_readers.hpp"
#include "dxtrade/rest/reply_json.hpp"
#include "dxtrade/rest/suggest.hpp"
#include "dxtrade/transport_errors.hpp"
#include "json/lenient.hpp"

namespace tolvane::dxtrade {

namespace {

using platform::encode_query_component;

// The body as sent, for readers that work on the text itself (so a repeated
// key is seen).
Result<const std::string*> reply_body(const platform::HttpResult& result) {
    // A failed send maps through http_status_error; a body that could not be read gets the same
    // wording reply_json would give it.
    if (!result) return std::unexpected(http_status_error(result.error()));
    if (result->body_error) return std::unexpected(BrokerError::io(unreadable_json_text(*result)));
    // The pointer refers into result, so it is valid only while the caller's reply lives. Both
    // callers keep theirs in a local for the whole read.
    return &result->body;
}

// The prefix matches the errors of parse_json_text, but here it becomes an I/O BrokerError.
BrokerError json_read_error(const json::JsonError& error) {
    return BrokerError::io("Failed to read JSON: " + error.text());
}

}  // namespace

Result<std::vector<SymbolSuggestion>> DxTradeBroker::search_symbols(const std::string& text) const {
    // The query always asks for stocks and ETFs only, ungrouped; the search text is
    // percent-encoded.
    const std::string url = base_url_ + "/api/suggest/multiasset?text=" + encode_query_component(text) +
                            "&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE";
    // Each search sends its own GET, with headers taken from the current jar; nothing is cached
    // between calls.
    const auto reply = agent_->send({platform::HttpMethod::Get, url, rest_headers(), std::nullopt, false});
    auto body = reply_body(reply);
    if (!body) return std::unexpected(std::move(body.error()));
    auto response = read_multi_asset_suggest_response(**body);
    if (!response) return std::unexpected(json_read_error(response.error()));

    std::vector<SymbolSuggestion> results;
    // Suggestions keep the server's order. Their fields are moved out of the parsed response,
    // which is discarded afterwards.
    results.reserve(response->root.suggests.size());
    for (auto& suggest : response->root.suggests) {
        SymbolSuggestion row;
        // A suggestion without an id leaves row.id at its default.
        if (suggest.id) row.id = json::lenient_string(*suggest.id);
        row.name = std::move(suggest.name);
        row.description = std::move(suggest.description);
        row.type = std::move(suggest.type);
        row.exchange = std::move(suggest.exchange);
        row.tick_size = suggest.tickSize;
        results.push_back(std::move(row));
    }
    return results;
}

Result<Instrument> DxTradeBroker::instrument_details(const std::string& symbol) const {
    const std::string url = base_url_ + "/api/instruments/info?symbol=" + encode_query_component(symbol) +
                            "&timezoneOffset=-300&withExDividends=true";
    const auto reply = agent_->send({platform::HttpMethod::Get, url, rest_headers(), std::nullopt, false});
    auto body = reply_body(reply);
    if (!body) return std::unexpected(std::move(body.error()));
    auto instrument = read_instrument_text(**body);
    if (!instrument) return std::unexpected(json_read_error(instrument.error()));
    return std::move(*instrument);
}

}  // namespace tolvane::dxtrade
