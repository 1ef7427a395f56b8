// The HTTP agent: request checks, the request head as it goes on the wire,
// redirects and kept-alive connections. The connections themselves (Beast over
// Asio, plain or TLS) sit behind http_client_transport.hpp; content decoding is
// in http_reply.cpp.
//
// Choices that matter:
// - The request carries exactly the caller's headers, in order, after Host and
//   the agent's User-Agent; nothing else is added (no Accept, no
//   Accept-Encoding). An empty value is sent as "Name:".
// - Redirects are followed here, so that a hop to another origin never carries
//   the session's cookies, CSRF token or a request body, and an https request
//   never continues over plain http.
// - Proxy environment variables are never read; trust comes only from the
//   built-in roots, with peer and host name verified.
// - The reply body is capped while it is read (chunked included), and again
//   while a content encoding is undone: a small body that inflates past the
//   cap is a read error, not memory growth. Everything else the reply holds
//   (head, chunk lines, trailers) shares the head cap.
// - A request goes out once. An idle connection that the peer closed, or that
//   holds bytes nobody asked for (TLS: inside OpenSSL too), is dropped before
//   anything is written; a connection that dies after the request was written
//   ends that request with its transport failure, never a resend.
// - What Asio and OpenSSL throw (no descriptor, no memory) ends the request as
//   a transport failure with their text; nothing is thrown past the agent.
#include "platform/http_client.hpp"

#include "platform/http_client_transport.hpp"
#include "platform/http_decode.hpp"
#include "platform/http_syntax.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>

namespace tolvane::platform {
namespace {

using http_detail::Connection;
using http_detail::Endpoint;

// Idle connections kept for reuse.
constexpr std::size_t max_idle_connections = 4;

bool has_forbidden_byte(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

const char* scheme_of(const Url& url) { return url.tls ? "https" : "http"; }

// An http or https URL with its host in lower case, its port as a plain number
// and its authority as the Host header names it.
std::expected<Url, UrlFault> parse_http_url(std::string_view text) {
    auto url = parse_url(text, "http", "https");
    if (!url) return url;
    url->host = ascii_lowercase(url->host);
    url->port = std::to_string(url->port_number);
    // A zone index (fe80::1%eth0) is for the resolver only.
    const std::string bare_host = url->bracketed ? url->host.substr(0, url->host.find('%')) : url->host;
    url->authority = url->bracketed ? "[" + bare_host + "]" : url->host;
    if (url->port_number != (url->tls ? 443u : 80u)) url->authority += ":" + url->port;
    return url;
}

const char* method_name(HttpMethod method) {
    switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Delete: return "DELETE";
    }
    return "GET";
}

// The request line and headers as they go out: Host, User-Agent, the request's
// own headers in order, Content-Type for a JSON body without one, Content-Length
// for a body. A header the request sets itself replaces the agent's.
std::expected<std::string, std::string> request_head(const HttpRequest& request, const Url& url,
                                                     const std::string& user_agent) {
    bool has_host = false, has_user_agent = false, has_content_type = false, has_content_length = false;
    for (const auto& [name, value] : request.headers) {
        if (!is_token(name))
            return std::unexpected("invalid request header name");
        if (has_forbidden_byte(value)) return std::unexpected("invalid value for request header " + name);
        has_host = has_host || iequals(name, "host");
        has_user_agent = has_user_agent || iequals(name, "user-agent");
        has_content_type = has_content_type || iequals(name, "content-type");
        has_content_length = has_content_length || iequals(name, "content-length");
    }
    if (has_forbidden_byte(user_agent)) return std::unexpected("invalid value for request header User-Agent");
    std::string head = std::string(method_name(request.method)) + " " + url.target + " HTTP/1.1\r\n";
    const auto add = [&](std::string_view name, std::string_view value) {
        head.append(name).append(value.empty() ? ":" : ": ").append(value).append("\r\n");
    };
    if (!has_host) add("Host", url.authority);
    if (!has_user_agent && !user_agent.empty()) add("User-Agent", user_agent);
    for (const auto& [name, value] : request.headers) add(name, value);
    if (request.body) {
        if (request.json_body && !has_content_type) add("Content-Type", "application/json");
        if (!has_content_length) add("Content-Length", std::to_string(request.body->size()));
    }
    head += "\r\n";
    return head;
}

// What one hop gave back.
struct RawReply {
    int status = 0;
    std::string location;
    std::vector<std::string> set_cookies;
    std::string body;
    std::optional<std::string> body_error;
    bool body_timed_out = false;
};

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpResult transport_failure(std::string text) {
    HttpError error;
    error.kind = HttpError::Kind::Transport;
    error.transport_text = std::move(text);
    return std::unexpected(std::move(error));
}

class BeastAgent final : public HttpAgent {
public:
    explicit BeastAgent(HttpAgentOptions options) : options_(std::move(options)) {}

    HttpResult send(const HttpRequest& request) const override;

private:
    struct Idle {
        std::string key;
        std::unique_ptr<Connection> connection;
    };

    static std::string key_of(const Url& url) { return std::string(scheme_of(url)) + "://" + url.host + ":" + url.port; }

    std::expected<RawReply, std::string> transfer(const HttpRequest& request) const;
    std::expected<RawReply, std::string> transfer_once(const HttpRequest& request) const;
    std::expected<std::unique_ptr<Connection>, std::string> connection_for(const Url& url) const;
    void keep(const Url& url, std::unique_ptr<Connection> connection) const;

    HttpAgentOptions options_;
    mutable std::mutex mutex_;
    mutable std::vector<Idle> idle_;
    mutable std::shared_ptr<http_detail::TlsSettings> tls_;
};

std::expected<std::unique_ptr<Connection>, std::string> BeastAgent::connection_for(const Url& url) const {
    const std::string key = key_of(url);
    std::shared_ptr<http_detail::TlsSettings> tls;
    {
        std::lock_guard lock(mutex_);
        for (auto it = idle_.begin(); it != idle_.end();) {
            if (it->key != key) {
                ++it;
                continue;
            }
            auto connection = std::move(it->connection);
            it = idle_.erase(it);
            // Nothing has been written yet: a connection the peer closed is simply dropped.
            if (connection->idle_and_open()) return connection;
        }
        if (url.tls) {
            if (!tls_) {
                auto made = http_detail::make_tls_settings();
                if (!made) return std::unexpected(std::move(made.error()));
                tls_ = std::move(*made);
            }
            tls = tls_;
        }
    }
    Endpoint endpoint{url.tls, url.host, url.port};
    auto opened = url.tls ? http_detail::connect_tls(endpoint, tls, options_.connect_timeout)
                            : http_detail::connect_plain(endpoint, options_.connect_timeout);
    if (!opened) return std::unexpected(std::move(opened.error().text));
    return std::move(*opened);
}

void BeastAgent::keep(const Url& url, std::unique_ptr<Connection> connection) const {
    std::lock_guard lock(mutex_);
    if (idle_.size() >= max_idle_connections) idle_.erase(idle_.begin());
    idle_.push_back({key_of(url), std::move(connection)});
}

std::expected<RawReply, std::string> BeastAgent::transfer(const HttpRequest& request) const {
    try {
        return transfer_once(request);
    } catch (const std::exception& failure) {
        // Asio and OpenSSL report resource failures (no descriptor for the
        // reactor or the socket, no SSL object) by throwing.
        return std::unexpected(request.url + ": " + failure.what());
    }
}

std::expected<RawReply, std::string> BeastAgent::transfer_once(const HttpRequest& request) const {
    const auto url = parse_http_url(request.url);
    if (!url) return std::unexpected(request.url + ": malformed or unsupported URL");
    auto head = request_head(request, *url, options_.user_agent);
    if (!head) return std::unexpected(request.url + ": " + head.error());
    auto connection = connection_for(*url);
    if (!connection) return std::unexpected(request.url + ": " + connection.error());

    const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view{};
    auto wire = (*connection)->exchange(*head, body, options_.stall_timeout, options_.exchange_limit);
    if (!wire) return std::unexpected(request.url + ": " + wire.error().text);
    if (wire->reusable) keep(*url, std::move(*connection));

    RawReply raw;
    raw.status = wire->status;
    for (const auto& [name, value] : wire->headers) {
        if (iequals(name, "set-cookie")) raw.set_cookies.emplace_back(trim(value));
        if (iequals(name, "location") && raw.location.empty()) raw.location = std::string(trim(value));
    }
    if (wire->body_error) {
        raw.body_error = std::move(wire->body_error);
        raw.body_timed_out = wire->body_timed_out;
    } else {
        auto decoded = http_detail::decode_body(std::move(wire->body), wire->headers);
        if (decoded) {
            raw.body = std::move(*decoded);
        } else {
            raw.body_error = std::move(decoded.error());
        }
    }
    if (is_redirect(raw.status) && !raw.location.empty())
        raw.location = resolve_location(scheme_of(*url), url->authority, url->target, raw.location);
    return raw;
}

HttpResult BeastAgent::send(const HttpRequest& request) const {
    HttpRequest current = request;
    for (int hops = 0;; ++hops) {
        auto raw = transfer(current);
        if (!raw) return transport_failure(std::move(raw.error()));

        if (is_redirect(raw->status) && !raw->location.empty()) {
            if (hops >= options_.max_redirects)
                return transport_failure(request.url + ": too many redirects (more than " +
                                         std::to_string(options_.max_redirects) + ")");
            const auto from = parse_http_url(current.url);
            const auto to = parse_http_url(raw->location);
            if (!from || !to) return transport_failure(current.url + ": redirect to an unusable URL refused");
            if (from->tls && !to->tls)
                return transport_failure(current.url + ": redirect from https to http refused");
            // 301/302 turn a POST into a GET, 303 turns everything into a GET;
            // 307/308 repeat the request as it was.
            const bool to_get = raw->status == 303 ? current.method != HttpMethod::Get
                                                   : (raw->status == 301 || raw->status == 302) &&
                                                         current.method == HttpMethod::Post;
            if (to_get) {
                current.method = HttpMethod::Get;
                current.body.reset();
                current.json_body = false;
                std::erase_if(current.headers, [](const auto& h) { return iequals(h.first, "content-type"); });
            }
            if (!same_origin(*from, *to)) {
                if (current.body)
                    return transport_failure(current.url + ": redirect of a request body to another origin refused");
                std::erase_if(current.headers, [](const auto& h) { return is_session_header(h.first); });
            }
            current.url = std::move(raw->location);
            continue;
        }

        HttpReply reply;
        reply.status = raw->status;
        reply.url = current.url;
        if (hops > 0) reply.first_url = request.url;
        reply.set_cookies = std::move(raw->set_cookies);
        reply.body = std::move(raw->body);
        reply.body_error = std::move(raw->body_error);
        reply.body_timed_out = raw->body_timed_out;
        if (reply.status >= 400) {
            HttpError error;
            error.kind = HttpError::Kind::Status;
            error.reply = std::move(reply);
            return std::unexpected(std::move(error));
        }
        return reply;
    }
}

}  // namespace

namespace http_detail {

std::string exchange_limit_text(milliseconds limit) {
    return limit.count() % 1000 == 0 ? "reply not complete within " + std::to_string(limit.count() / 1000) + " seconds"
                                     : "reply not complete within " + std::to_string(limit.count()) + " ms";
}

std::string stall_text(milliseconds stall) {
    return stall.count() % 1000 == 0 ? "no data received for " + std::to_string(stall.count() / 1000) + " seconds"
                                     : "no data received for " + std::to_string(stall.count()) + " ms";
}

}  // namespace http_detail

std::shared_ptr<HttpAgent> make_http_agent(HttpAgentOptions options) {
    return std::make_shared<BeastAgent>(std::move(options));
}

}  // namespace tolvane::platform
