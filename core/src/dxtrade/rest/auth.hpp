#pragma once
// The DXtrade HTTP session: start page and CSRF token, login, account switch.

#include "domain/error.hpp"
#include "dxtrade/rest/cookie_jar.hpp"
#include "platform/http_client.hpp"

#include <string>
#include <string_view>

namespace tolvane::dxtrade {

// The token of the first csrf meta marker, found by plain text search; empty
// when the marker, its content attribute or the closing quote is missing.
std::string extract_csrf_token(std::string_view page);

// GETs the start page (the bare base URL), stores its cookies and scrapes the token.
Result<std::string> fetch_csrf_token(const platform::HttpAgent& agent, std::string_view base_url, CookieJar& jar);

// POSTs the JSON login; succeeds only when /loginInfoTO/successful is the literal true.
Result<void> post_login(const platform::HttpAgent& agent, std::string_view base_url, std::string_view username,
                        std::string_view password, CookieJar& jar);

// Asks the server to make the account current. A refusal with an error status
// is printed and counts as success; only a transport failure is an error.
Result<void> switch_account(const platform::HttpAgent& agent, std::string_view base_url, std::string_view csrf_token,
                            std::string_view account_id, CookieJar& jar);

}  // namespace tolvane::dxtrade
