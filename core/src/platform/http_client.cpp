// libcurl behind HttpAgent. Only this file sees curl.
//
// Choices that matter:
// - curl's cookie engine stays off; the DXtrade session keeps its own jar.
// - Redirects are followed here, not by curl, so that a hop to another origin
//   never carries the session's cookies, CSRF token or a request body, and an
//   https request never continues over plain http.
// - Proxy environment variables are ignored; trust comes only from the
//   built-in roots, with peer and host name verified. OpenSSL checks the name
//   as well, because curl falls back to the common name of a certificate
//   without subject alternative names.
// - The body is capped in the write callback (CURLOPT_MAXFILESIZE does not
//   stop chunked or compressed bodies).
// - A request goes out once. curl resends a request on a fresh connection when
//   a reused one dies before any reply; a POST read by the server and then cut
//   off would be placed twice. The pre-request callback refuses the second send.
#include "platform/http_client.hpp"

#include "platform/tls_roots.hpp"
#include "platform/tls_verify.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

namespace tolvane::platform {
namespace {

// Headers that identify the session; they never follow a redirect off-origin.
constexpr std::array session_headers{"cookie", "x-csrf-token", "x-atmosphere-tracking-id", "authorization"};

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

bool has_forbidden_byte(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using EasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;
using HeaderSlist = std::unique_ptr<curl_slist, CurlListDeleter>;

struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
    std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    Origin origin;
    auto part = [&](CURLUPart which, unsigned flags, std::string& out) {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK) return false;
        out = value;
        curl_free(value);
        return true;
    };
    if (!part(CURLUPART_SCHEME, 0, origin.scheme) || !part(CURLUPART_HOST, 0, origin.host) ||
        !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, origin.port))
        return std::nullopt;
    for (char& c : origin.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : origin.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return origin;
}

// What one transfer (one hop) gave back.
struct RawReply {
    long status = 0;
    std::string redirect_url;
    std::vector<std::string> set_cookies;
    std::string body;
    std::optional<std::string> body_error;
};

struct Sink {
    std::string body;
    bool too_large = false;
    int sends = 0;
    bool resend_refused = false;
    std::vector<std::string> set_cookies;
    bool headers_done = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    const size_t length = size * count;
    if (sink.body.size() + length > max_reply_body) {
        sink.too_large = true;
        return 0;  // aborts the transfer with CURLE_WRITE_ERROR
    }
    sink.body.append(data, length);
    return length;
}

size_t read_header(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // A new response (after 1xx): only the final one's headers count.
        sink.set_cookies.clear();
        sink.headers_done = false;
    } else if (trim(line).empty()) {
        sink.headers_done = true;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        if (iequals(trim(line.substr(0, colon)), "set-cookie"))
            sink.set_cookies.emplace_back(trim(line.substr(colon + 1)));
    }
    return length;
}

// The host of a URL as the certificate must name it: IPv6 without brackets or zone.
std::string certificate_host(const std::string& url) {
    auto origin = origin_of(url);
    if (!origin) return {};
    std::string host = std::move(origin->host);
    if (host.starts_with('[')) {
        host = host.substr(1, host.find_first_of("]%") - 1);
    }
    return host;
}

CURLcode check_peer_name(CURL*, void* ssl_ctx, void* user) {
    const auto& host = *static_cast<const std::string*>(user);
    if (!require_peer_name(SSL_CTX_get0_param(static_cast<SSL_CTX*>(ssl_ctx)), host)) return CURLE_SSL_CONNECT_ERROR;
    return CURLE_OK;
}

int before_send(void* user, char*, char*, int, int) {
    auto& sink = *static_cast<Sink*>(user);
    if (++sink.sends == 1) return CURL_PREREQFUNC_OK;
    sink.resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
}

std::expected<HeaderSlist, std::string> build_header_list(const HttpRequest& request) {
    curl_slist* list = nullptr;
    HeaderSlist owner;
    auto add = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) return false;
        list = grown;
        owner.release();
        owner.reset(list);
        return true;
    };
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || has_forbidden_byte(name) || name.find(':') != std::string::npos ||
            name.find(';') != std::string::npos)
            return std::unexpected("invalid request header name");
        if (has_forbidden_byte(value)) return std::unexpected("invalid value for request header " + name);
        if (iequals(name, "content-type")) has_content_type = true;
        // "Name;" sends an empty header; "Name:" would delete it.
        if (!add(value.empty() ? name + ";" : name + ": " + value)) return std::unexpected("out of memory");
    }
    if (request.body && !has_content_type) {
        if (!add(request.json_body ? "Content-Type: application/json" : "Content-Type:"))
            return std::unexpected("out of memory");
    }
    if (!add("Expect:")) return std::unexpected("out of memory");
    return owner;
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

class CurlAgent final : public HttpAgent {
public:
    explicit CurlAgent(HttpAgentOptions options) : options_(std::move(options)) {
        share_ = curl_share_init();
        if (share_ != nullptr) {
            curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlAgent::lock);
            curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlAgent::unlock);
            curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
    }
    ~CurlAgent() override {
        if (share_ != nullptr) curl_share_cleanup(share_);
    }
    CurlAgent(const CurlAgent&) = delete;
    CurlAgent& operator=(const CurlAgent&) = delete;

    HttpResult send(const HttpRequest& request) const override;

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<CurlAgent*>(user)->mutexes_[static_cast<size_t>(data) % lock_count].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<CurlAgent*>(user)->mutexes_[static_cast<size_t>(data) % lock_count].unlock();
    }

    std::expected<RawReply, std::string> transfer(const HttpRequest& request) const;

    static constexpr size_t lock_count = CURL_LOCK_DATA_LAST;
    HttpAgentOptions options_;
    CURLSH* share_ = nullptr;
    mutable std::array<std::mutex, lock_count> mutexes_;
};

std::expected<RawReply, std::string> CurlAgent::transfer(const HttpRequest& request) const {
    auto headers = build_header_list(request);
    if (!headers) return std::unexpected(request.url + ": " + headers.error());
    EasyHandle handle(curl_easy_init());
    if (!handle) return std::unexpected(request.url + ": cannot create an HTTP handle");
    CURL* h = handle.get();

    Sink sink;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const std::string_view roots = builtin_root_certificates_pem();
    curl_blob ca_blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    const std::string peer_host = certificate_host(request.url);

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    const long stall_seconds = std::max<long>(1, static_cast<long>((options_.stall_timeout.count() + 999) / 1000));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall_seconds);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca_blob);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &check_peer_name);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &peer_host);
    if (share_ != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, share_);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers->get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &read_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &before_send);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &sink);

    if (request.body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        if (request.method != HttpMethod::Post) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_name(request.method));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        if (request.method != HttpMethod::Get) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_name(request.method));
    }

    const CURLcode code = curl_easy_perform(h);
    RawReply raw;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &raw.status);
    const bool have_reply = sink.headers_done && raw.status >= 200;
    if (sink.resend_refused) {
        // curl retries only when the first connection gave back nothing at all.
        return std::unexpected(request.url + ": Empty reply from server");
    }
    if (code != CURLE_OK && !have_reply) {
        const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
        return std::unexpected(request.url + ": " + detail);
    }
    if (code != CURLE_OK) {
        raw.body_error = sink.too_large ? "reply body larger than " + std::to_string(max_reply_body) + " bytes"
                                        : std::string(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code));
    }
    char* location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
        raw.redirect_url = location;
    raw.set_cookies = std::move(sink.set_cookies);
    raw.body = std::move(sink.body);
    return raw;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpResult transport_failure(std::string text) {
    HttpError error;
    error.kind = HttpError::Kind::Transport;
    error.transport_text = std::move(text);
    return std::unexpected(std::move(error));
}

HttpResult CurlAgent::send(const HttpRequest& request) const {
    HttpRequest current = request;
    for (int hops = 0;; ++hops) {
        auto raw = transfer(current);
        if (!raw) return transport_failure(std::move(raw.error()));

        if (is_redirect(raw->status) && !raw->redirect_url.empty()) {
            if (hops >= options_.max_redirects)
                return transport_failure(request.url + ": too many redirects (more than " +
                                         std::to_string(options_.max_redirects) + ")");
            const auto from = origin_of(current.url);
            const auto to = origin_of(raw->redirect_url);
            if (!from || !to || (to->scheme != "http" && to->scheme != "https"))
                return transport_failure(current.url + ": redirect to an unusable URL refused");
            if (from->scheme == "https" && to->scheme == "http")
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
            if (!(*from == *to)) {
                if (current.body)
                    return transport_failure(current.url + ": redirect of a request body to another origin refused");
                std::erase_if(current.headers, [](const auto& h) {
                    return std::any_of(session_headers.begin(), session_headers.end(),
                                       [&](const char* name) { return iequals(h.first, name); });
                });
            }
            current.url = std::move(raw->redirect_url);
            continue;
        }

        HttpReply reply;
        reply.status = static_cast<int>(raw->status);
        reply.url = current.url;
        if (hops > 0) reply.first_url = request.url;
        reply.set_cookies = std::move(raw->set_cookies);
        reply.body = std::move(raw->body);
        reply.body_error = std::move(raw->body_error);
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

std::shared_ptr<HttpAgent> make_http_agent(HttpAgentOptions options) {
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return std::make_shared<CurlAgent>(std::move(options));
}

}  // namespace tolvane::platform
