#pragma once
// Blocking HTTP(S) client: one agent for every system (http_client.cpp) over the
// system's connections (Beast over Asio with the system's TLS). Everything
// else sees only this interface, so tests can swap in a fake.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::platform {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class HttpMethod { Get, Post, Put, Delete };

// The largest reply body kept; a longer body is a failed read.
inline constexpr std::size_t max_reply_body = 10'485'760;

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    HeaderList headers;             // sent in this order; an empty value is still sent
    std::optional<std::string> body;  // none: no body and no Content-Length
    // The body is JSON: Content-Type "application/json" is added when the
    // headers carry none.
    bool json_body = false;
};

struct HttpReply {
    int status = 0;
    std::string url;                       // URL of the final reply
    std::optional<std::string> first_url;  // the requested URL, when redirects were followed
    std::vector<std::string> set_cookies;  // every Set-Cookie value of the final reply, in order
    std::string body;                      // decoded bytes, at most max_reply_body
    std::optional<std::string> body_error;  // why the body could not be read in full
    bool body_timed_out = false;            // body_error is the no-data time-out

    // The body as text (invalid UTF-8 replaced by U+FFFD), or the read error's text.
    std::expected<std::string, std::string> text() const;
};

struct HttpError {
    enum class Kind { Status, Transport };
    Kind kind = Kind::Transport;
    std::string transport_text;  // Transport: the client's description
    HttpReply reply;             // Status: the reply whose status was 400 or above

    // Status: "{url}: status code {n}" (+ " (redirected from {first})");
    // Transport: the description.
    std::string display() const;
};

using HttpResult = std::expected<HttpReply, HttpError>;

struct HttpAgentOptions {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{30000};
    int max_redirects = 5;
    // A reply that stays silent this long ends with a time-out, so a stalled
    // server cannot hold a run forever.
    std::chrono::milliseconds stall_timeout{60000};
    // One whole exchange, request and reply, ends after this however steadily
    // the reply trickles in.
    std::chrono::milliseconds exchange_limit{120000};
};

// Sends requests; shareable and usable from several threads at once.
class HttpAgent {
public:
    virtual ~HttpAgent() = default;
    // A reply below 400, a status error at 400 and above, or a transport failure.
    virtual HttpResult send(const HttpRequest& request) const = 0;
};

std::shared_ptr<HttpAgent> make_http_agent(HttpAgentOptions options);

// Percent-encodes a query component: everything but ASCII letters, digits and -._~
std::string encode_query_component(std::string_view value);

}  // namespace tolvane::platform
