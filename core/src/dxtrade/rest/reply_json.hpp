#pragma once
// Reading an HTTP reply's body as one JSON value.

#include "platform/http_client.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace tolvane::dxtrade {

// One JSON value, or "Failed to read JSON: {}" with the reader's message or
// the read error's text; a read that timed out keeps the time-out's own text.
std::expected<nlohmann::json, std::string> reply_json(const platform::HttpReply& reply);

// What a JSON reader reports when the body could not be read (body_error set).
std::string unreadable_json_text(const platform::HttpReply& reply);

// One JSON value (nesting limited, so deep input cannot exhaust the stack
// later), or "Failed to read JSON: {}" with the reader's message.
std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text);

}  // namespace tolvane::dxtrade
