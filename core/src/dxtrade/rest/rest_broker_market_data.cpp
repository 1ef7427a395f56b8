// Market-data subscriptions: best-effort PUTs whose data arrives later on the
// stream. Whatever the server answers, the caller sees success; what happened
// is told only on the debug switch.
#include "dxtrade/rest/rest_broker.hpp"

#include "domain/debug.hpp"
#include "domain/diagnostics.hpp"
#include "json/writer.hpp"

namespace tolvane::dxtrade {

namespace {

using json::Json;

// Path and texts for one endpoint: tag prefixes each debug line, and response or failure comes
// before the reply body or the client's error text.
struct SubscriptionEndpoint {
    const char* path;
    const char* tag;       // "[quotes]"
    const char* response;  // text before the reply body
    const char* failure;   // text before the client's error text
};

constexpr SubscriptionEndpoint instruments_endpoint{"/api/instruments/subscribeInstrumentSymbols", "[instruments]",
                                                    "subscribe response: ", "subscribe failed: "};
constexpr SubscriptionEndpoint quotes_endpoint{"/api/marketdata", "[quotes]", "marketdata subscribe response: ",
                                               "marketdata subscribe failed: "};
constexpr SubscriptionEndpoint depth_endpoint{"/api/marketdepth", "[depth]", "marketdepth subscribe response: ",
                                              "marketdepth subscribe failed: "};
constexpr SubscriptionEndpoint tas_endpoint{"/api/timeandsale", "[tas]", "timeandsale subscribe response: ",
                                            "timeandsale subscribe failed: "};

// A plain list of symbols; an empty vector still goes out as an empty array.
Json symbol_array(const std::vector<std::string>& symbols) {
    Json array = Json::array();
    for (const auto& symbol : symbols) array.push_back(symbol);
    return array;
}

// Two entries per symbol, ORDER first, so the ladder and the regional book both come.
Json depth_subscription_entries(const std::vector<std::string>& symbols) {
    // For example, add {"X"} gives
    // [{"modelFilter":"ORDER","symbol":"X"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"X"}];
    // removals are expanded the same way.
    Json entries = Json::array();
    for (const auto& symbol : symbols) {
        for (const char* filter : {"ORDER", "COMPOSITE_REGIONAL"}) {
            Json entry = Json::object();
            entry["modelFilter"] = filter;
            entry["symbol"] = symbol;
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

Json add_remove_body(Json add, Json remove) {
    Json body = Json::object();
    body["symbolsToAdd"] = std::move(add);
    body["symbolsToRemove"] = std::move(remove);
    return body;
}

// Headers are taken by value and moved into the request. The send always completes, but with debug
// off its outcome, success or failure, is dropped unread.
void put_subscription(const platform::HttpAgent& agent, const std::string& base_url, platform::HeaderList headers,
                      const SubscriptionEndpoint& endpoint, const Json& body) {
    // The switch is read once per call, so the request and its outcome are either both logged or
    // both left out.
    const bool debug = debug_enabled(DebugArea::Dxtrade);
    const std::string url = base_url + endpoint.path;
    const std::string text = json::to_compact(body);
    const std::string tag = std::string(endpoint.tag) + " ";
    if (debug) diagnostic_line(tag + "PUT " + url + " body=" + text);
    auto reply = agent.send({platform::HttpMethod::Put, url, std::move(headers), text, false});
    if (!debug) return;
    if (reply)
        diagnostic_line(tag + endpoint.response + reply->text().value_or(std::string{}));
    else
        diagnostic_line(tag + endpoint.failure + reply.error().display());
}

}  // namespace

Result<void> DxTradeBroker::subscribe_quotes(const std::vector<std::string>& symbols) {
    // Two PUTs in this order: the symbols are registered with the instruments endpoint, then added
    // to market data with nothing removed. The second is sent even if the first failed, and each
    // call rebuilds the headers from the current jar.
    Json instruments = Json::object();
    instruments["instruments"] = symbol_array(symbols);
    put_subscription(*agent_, base_url_, rest_headers(), instruments_endpoint, instruments);
    // For example, symbols {"X"} give {"instruments":["X"]} first and
    // {"symbolsToAdd":["X"],"symbolsToRemove":[]} second.
    put_subscription(*agent_, base_url_, rest_headers(), quotes_endpoint,
                     add_remove_body(symbol_array(symbols), Json::array()));
    return {};
}

Result<void> DxTradeBroker::subscribe_depth(const std::vector<std::string>& add,
                                            const std::vector<std::string>& remove) {
    // Additions and removals go in one PUT, with each symbol expanded into its two model-filter
    // entries.
    put_subscription(*agent_, base_url_, rest_headers(), depth_endpoint,
                     add_remove_body(depth_subscription_entries(add), depth_subscription_entries(remove)));
    return {};
}

Result<void> DxTradeBroker::subscribe_time_and_sales(const std::vector<std::string>& add,
                                                     const std::vector<std::string>& remove) {
    // Unlike depth, time and sales lists the symbols plainly, with no per-symbol entries.
    put_subscription(*agent_, base_url_, rest_headers(), tas_endpoint,
                     add_remove_body(symbol_array(add), symbol_array(remove)));
    return {};
}

}  // namespace tolvane::dxtrade
