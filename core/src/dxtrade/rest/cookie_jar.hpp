#pragma once
// The DXtrade session's own cookie jar: name -> value.
// No attributes, nothing ever expires. The HTTP agent keeps no cookies of its
// own: it hands over each reply's Set-Cookie values, and they land here.

#include "platform/http_client.hpp"

#include <map>
#include <string>

namespace tolvane::dxtrade {

using CookieJar = std::map<std::string, std::string>;

// Adds every Set-Cookie value of the reply to the jar; a name seen again
// replaces the earlier value; a value without '=' is skipped.
void store_response_cookies(CookieJar& jar, const platform::HttpReply& reply);
void store_cookie(CookieJar& jar, std::string_view set_cookie_value);

// "a=1; b=2"; the empty text for an empty jar.
std::string cookie_header(const CookieJar& jar);

}  // namespace tolvane::dxtrade
