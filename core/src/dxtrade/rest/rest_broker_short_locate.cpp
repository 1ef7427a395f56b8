// Short locates: one POST each, parameters in the query, no body read back.
// The server's answers arrive later on the stream.
#include "dxtrade/rest/rest_broker.hpp"

#include "domain/debug.hpp"
#include "domain/diagnostics.hpp"

namespace tolvane::dxtrade {

namespace {

using platform::encode_query_component;

// Only the issue reply is read and shown ("[sls] issue response: {}", debug only).
enum class ReplyLine { Hidden, Shown };

struct ShortLocateStep {
    const char* sent_suffix;  // after "[sls] POST {url}"
    const char* name;         // "issue", "accept", "decline"
    const char* error_text;   // "Short locate ... failed: "
    ReplyLine reply_line;
};

constexpr ShortLocateStep issue_step{"", "issue", "Short locate issue failed: ", ReplyLine::Shown};
constexpr ShortLocateStep accept_step{" (accept)", "accept", "Short locate accept failed: ", ReplyLine::Hidden};
constexpr ShortLocateStep decline_step{" (decline)", "decline", "Short locate decline failed: ", ReplyLine::Hidden};

// Unlike other REST replies, a failure carries only the client's text, not the
// "HTTP {} from {}" form with the body.
Result<void> post_short_locate(const platform::HttpAgent& agent, const std::string& url,
                               platform::HeaderList headers, const ShortLocateStep& step) {
    const bool debug = debug_enabled(DebugArea::Dxtrade);
    if (debug) diagnostic_line("[sls] POST " + url + step.sent_suffix);
    auto reply = agent.send({platform::HttpMethod::Post, url, std::move(headers), std::string{}, false});
    if (!reply) {
        const std::string text = reply.error().display();
        if (debug) diagnostic_line(std::string("[sls] ") + step.name + " failed: " + text);
        return std::unexpected(BrokerError::http(step.error_text + text));
    }
    if (step.reply_line == ReplyLine::Shown && debug) diagnostic_line("[sls] issue response: " + reply->text().value_or(std::string{}));
    return {};
}

}  // namespace

Result<void> DxTradeBroker::issue_short_locate(const std::string& symbol, std::int64_t quantity) {
    const std::string account = selected_account().value_or(std::string{});
    const std::string url = base_url_ + "/api/shortlocate/issue?accountId=" + encode_query_component(account) +
                            "&symbol=" + encode_query_component(symbol) + "&quantity=" + std::to_string(quantity);
    return post_short_locate(*agent_, url, rest_headers(), issue_step);
}

Result<void> DxTradeBroker::accept_short_locate(const std::string& id) {
    const std::string account = selected_account().value_or(std::string{});
    const std::string url = base_url_ + "/api/shortlocate/accept?accountId=" + encode_query_component(account) +
                            "&shortLocateOrderId=" + encode_query_component(id);
    return post_short_locate(*agent_, url, rest_headers(), accept_step);
}

Result<void> DxTradeBroker::decline_short_locate(const std::string& id) {
    const std::string account = selected_account().value_or(std::string{});
    const std::string url = base_url_ + "/api/shortlocate/decline?accountId=" + encode_query_component(account) +
                            "&locateId=" + encode_query_component(id);
    return post_short_locate(*agent_, url, rest_headers(), decline_step);
}

}  // namespace tolvane::dxtrade
