#pragma once
// The browser-like request header sets of the DXtrade session, as data.

#include "platform/http_client.hpp"

#include <string>
#include <string_view>

namespace tolvane::dxtrade {

inline constexpr std::string_view user_agent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 Safari/537.36";
inline constexpr std::string_view json_content_type = "application/json; charset=UTF-8";

// A page load of the start page: no Cookie, Origin, Referer or X-Requested-With.
platform::HeaderList start_page_headers();

// The login XHR: no X-CSRF-Token, no X-Atmosphere-tracking-id.
platform::HeaderList login_headers(std::string_view base_url, std::string_view cookie);

struct SessionHeaderValues {
    std::string_view base_url;
    std::string_view csrf_token;
    std::string_view tracking_id;
    std::string_view cookie;
};

// The sixteen headers of every REST call; without X-Atmosphere-tracking-id
// (fifteen) for the account switch.
platform::HeaderList rest_header_set(const SessionHeaderValues& values, bool with_tracking_id = true);

}  // namespace tolvane::dxtrade
