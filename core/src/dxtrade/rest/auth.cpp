/*
 * Runs the HTTP half of the DXtrade session against one shared cookie jar. The start page supplies
 * cookies and the CSRF token, the login posts credentials with those cookies, and the account
 * switch posts with the token and the current cookies. Each step stores the reply's Set-Cookie
 * values in the jar before looking at the body, so later requests carry them even when the body is
 * unusable. Agent failures become errors through http_status_error, and unreadable bodies become
 * io errors.
 */
#include "dxtrade/rest/auth.hpp"

#include "domain/diagnostics.hpp"
#include "dxtrade/rest/headers.hpp"
#include "dxtrade/rest/reply_json.hpp"
#include "dxtrade/transport_errors.hpp"
#include "json/writer.hpp"

namespace tolvane::dxtrade {

using platform::HttpMethod;
using platform::HttpRequest;

// Example: for a page containing name="csrf" content="abc", the search finds the marker, then the
// first content=" after it, and returns the text up to the next quote, abc.
std::string extract_csrf_token(std::string_view page) {
    const std::size_t marker = page.find(R"(name="csrf")");
    if (marker == std::string_view::npos) return {};
    constexpr std::string_view attribute = R"(content=")";
    const std::size_t content = page.find(attribute, marker);
    if (content == std::string_view::npos) return {};
    const std::size_t start = content + attribute.size();
    const std::size_t end = page.find('"', start);
    if (end == std::string_view::npos) return {};
    return std::string(page.substr(start, end - start));
}

Result<std::string> fetch_csrf_token(const platform::HttpAgent& agent, std::string_view base_url, CookieJar& jar) {
    HttpRequest request{HttpMethod::Get, std::string(base_url), start_page_headers(), std::nullopt, false};
    auto reply = agent.send(request);
    if (!reply) return std::unexpected(http_status_error(reply.error()));
    store_response_cookies(jar, *reply);
    auto page = reply->text();
    if (!page) return std::unexpected(BrokerError::io(page.error()));
    // A page without the marker still succeeds here, with an empty token.
    return extract_csrf_token(*page);
}

Result<void> post_login(const platform::HttpAgent& agent, std::string_view base_url, std::string_view username,
                        std::string_view password, CookieJar& jar) {
    nlohmann::json credentials = nlohmann::json::object();
    credentials["password"] = std::string(password);
    credentials["username"] = std::string(username);
    // Written by our compact writer: members come out in ascending name order.
    HttpRequest request{HttpMethod::Post, std::string(base_url) + "/api/auth/login",
                        login_headers(base_url, cookie_header(jar)),
                        json::to_compact(credentials), true};
    auto reply = agent.send(request);
    if (!reply) return std::unexpected(http_status_error(reply.error()));
    store_response_cookies(jar, *reply);
    auto value = reply_json(*reply);
    if (!value) return std::unexpected(BrokerError::io(value.error()));
    const nlohmann::json::json_pointer successful("/loginInfoTO/successful");
    // A missing key, a non-boolean such as the text "true", or false all fall through to the login
    // error, which carries the whole reply pretty-printed.
    if (value->contains(successful) && value->at(successful).is_boolean() && value->at(successful).get<bool>())
        return {};
    return std::unexpected(BrokerError::login("Login failed: " + json::to_pretty(*value)));
}

Result<void> switch_account(const platform::HttpAgent& agent, std::string_view base_url, std::string_view csrf_token,
                            std::string_view account_id, CookieJar& jar) {
    // The account id passes through encode_query_component before it goes into the query string.
    HttpRequest request{HttpMethod::Post,
                        std::string(base_url) + "/api/accounts/switch?accountId=" +
                            platform::encode_query_component(account_id),
                        rest_header_set({base_url, csrf_token, {}, cookie_header(jar)}, false), std::nullopt, false};
    auto reply = agent.send(request);
    if (reply) {
        store_response_cookies(jar, *reply);
        return {};
    }
    const platform::HttpError& error = reply.error();
    // Only transport failures carry no usable reply. Status errors still bring cookies, which are
    // stored before logging.
    if (error.kind == platform::HttpError::Kind::Transport) return std::unexpected(http_status_error(error));
    store_response_cookies(jar, error.reply);
    // An unreadable body is logged as empty rather than failing the switch.
    const std::string body = error.reply.text().value_or(std::string{});
    const std::string line = "[auth] switch_account got " + std::to_string(error.reply.status) + " for account " +
                             std::string(account_id) + ": " + body;
    diagnostic_line(line);
    return {};
}

}  // namespace tolvane::dxtrade
