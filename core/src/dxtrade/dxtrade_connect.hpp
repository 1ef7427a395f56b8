#pragma once
// The DXtrade connect sequence, from the credentials to the broker connection.
// Credentials, start page, login, stream, account switch and drain,
// live-account guard, default STOCK route, hand-over.

#include "config/config.hpp"
#include "domain/broker.hpp"
#include "domain/timings.hpp"
#include "dxtrade/rest/cookie_jar.hpp"
#include "dxtrade/stream/ws.hpp"
#include "platform/credential_store.hpp"
#include "platform/http_client.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::dxtrade {

// Logs in, opens the stream, selects the account and hands back the snapshot.
Result<BrokerConnection> dxtrade_connect(const Config& config, CredentialStore& store, const Timings& timings);

// What the second half of the connect works with once the stream is open.
struct LoggedInSession {
    std::shared_ptr<platform::HttpAgent> agent;
    std::string base_url;  // no trailing '/'
    std::string csrf_token;
    CookieJar jar;
    std::optional<std::string> configured_account;
    bool allow_live = false;
};

// Opens a fresh stream (connect_ws in the program; a fake in tests).
using StreamOpener = std::function<Result<WsConnection>(std::string_view base_url, std::string_view cookie_header)>;

// Account switch and drain, reopen, guard, default route and hand-over.
Result<BrokerConnection> finish_connect(LoggedInSession session, WsConnection stream, const StreamOpener& reopen,
                                        const Timings& timings);

// `base_url` without any trailing '/'.
std::string trim_base_url(std::string_view base_url);

}  // namespace tolvane::dxtrade
