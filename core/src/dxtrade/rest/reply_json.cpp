/*
 * Turns an HTTP reply body into one JSON value or an error text. A body the client could not read
 * never reaches the parser, and its error text gets the JSON-read prefix unless the read timed
 * out.
 */
#include "dxtrade/rest/reply_json.hpp"

#include "json/parse.hpp"

namespace tolvane::dxtrade {

std::string unreadable_json_text(const platform::HttpReply& reply) {
    const std::string& reason = reply.body_error.value_or(std::string{});
    return reply.body_timed_out ? reason : "Failed to read JSON: " + reason;
}

std::expected<nlohmann::json, std::string> reply_json(const platform::HttpReply& reply) {
    if (reply.body_error) return std::unexpected(unreadable_json_text(reply));
    return parse_json_text(reply.body);
}

std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text) {
    auto value = json::parse_json(text);
    if (!value) return std::unexpected("Failed to read JSON: " + value.error().text());
    return std::move(*value);
}

}  // namespace tolvane::dxtrade
