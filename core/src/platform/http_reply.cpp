// The parts of the HTTP client that need no transport: reading a reply's body,
// error texts and query encoding.
#include "platform/http_client.hpp"

#include "json/parse.hpp"
#include "utf8.hpp"

namespace tolvane::platform {
std::expected<std::string, std::string> HttpReply::text() const {
    if (body_error) return std::unexpected(*body_error);
    return utf8_lossy(body);
}

std::expected<nlohmann::json, std::string> HttpReply::json() const {
    if (body_error) return std::unexpected(*body_error);
    return parse_json(body);
}

std::expected<nlohmann::json, std::string> parse_json(std::string_view text) {
    auto value = json::parse_json(text);
    if (!value) return std::unexpected("Failed to read JSON: " + value.error().text());
    return std::move(*value);
}

std::string HttpError::display() const {
    if (kind == Kind::Transport) return transport_text;
    std::string text = reply.url + ": status code " + std::to_string(reply.status);
    if (reply.first_url) text += " (redirected from " + *reply.first_url + ")";
    return text;
}

BrokerError http_status_error(const HttpError& error) {
    if (error.kind == HttpError::Kind::Transport) return BrokerError::http(error.transport_text);
    const std::string body = error.reply.text().value_or(std::string{});
    return BrokerError::http("HTTP " + std::to_string(error.reply.status) + " from " + error.reply.url + ": " + body);
}

std::string encode_query_component(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

}  // namespace tolvane::platform
