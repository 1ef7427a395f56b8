// The replies of the DXtrade REST operations, read by the same code the
// program runs: the first byte picks the operation, the second the kind of
// answer, the rest is "Set-Cookie values, one per line, NUL, body" (or only a
// body when there is no NUL).
#include "fuzz_target.hpp"

#include "dxtrade/rest/auth.hpp"
#include "dxtrade/rest/rest_broker.hpp"

#include <memory>
#include <string>

namespace {

using namespace tolvane;
using platform::HttpError;
using platform::HttpReply;
using platform::HttpResult;

// Hands back the one stored result for every request it gets, whatever the request holds, so every
// call an operation makes in one run sees the same reply.
class ReplyAgent : public platform::HttpAgent {
public:
    explicit ReplyAgent(HttpResult answer) : answer_(std::move(answer)) {}
    HttpResult send(const platform::HttpRequest&) const override { return answer_; }

private:
    HttpResult answer_;
};

// The kind byte 0xFF gives a transport failure whose text is the rest. Any other kind gives a
// reply, and a kind with the high bit set makes it a status failure. For example, 0x85 gives 400 +
// 5 = 405, and 0xFE gives 526 with a body error as well.
HttpResult answer(unsigned char kind, std::string_view rest) {
    if (kind == 0xFF) {
        HttpError error;
        error.transport_text = std::string(rest);
        return std::unexpected(std::move(error));
    }
    HttpReply reply;
    reply.url = "https://dx.test/api";
    // With no NUL in the rest, there are no cookies and the whole rest is the body.
    if (const auto nul = rest.find('\0'); nul != std::string_view::npos) {
        std::string_view cookies = rest.substr(0, nul);
        rest.remove_prefix(nul + 1);
        // A trailing newline ends the loop without an empty cookie, but "a\n\nb" yields an empty
        // one between a and b. When there is no newline, the remainder is taken whole.
        while (!cookies.empty()) {
            const auto end = cookies.find('\n');
            reply.set_cookies.emplace_back(cookies.substr(0, end));
            cookies.remove_prefix(end == std::string_view::npos ? cookies.size() : end + 1);
        }
    }
    reply.body = std::string(rest);
    if (kind == 0xFE) reply.body_error = "reply body too large";
    reply.status = kind & 0x80 ? 400 + (kind & 0x7F) : 200;
    // Statuses of 400 and up travel as a Status error that carries the reply, so the error paths
    // read the cookies and body too.
    if (reply.status < 400) return reply;
    HttpError error;
    error.kind = HttpError::Kind::Status;
    error.reply = std::move(reply);
    return std::unexpected(std::move(error));
}

}  // namespace

TOLVANE_FUZZ_TARGET(dxtrade_replies) {
    // Both selector bytes are needed. Shorter inputs reach no code.
    if (input.size() < 2) return;
    const auto operation = static_cast<unsigned char>(input[0]);
    auto agent = std::make_shared<ReplyAgent>(answer(static_cast<unsigned char>(input[1]), input.substr(2)));

    dxtrade::DxTradeBrokerFields fields;
    fields.base_url = "https://dx.test";
    fields.csrf_token = "csrf";
    fields.tracking_id = "tracking";
    fields.agent = agent;
    fields.account_id = "A1";
    dxtrade::DxTradeBroker broker(std::move(fields));
    dxtrade::CookieJar jar;

    // The first byte modulo 10 picks the call, so byte 23 reaches cancel_order.
    switch (operation % 10) {
    case 0: (void)broker.search_symbols("AAPL"); break;
    case 1: (void)broker.instrument_details("AAPL"); break;
    case 2: (void)broker.place_order("AAPL", "BUY", "LIMIT", 10, 1.5, std::nullopt, "DAY", std::nullopt, "7"); break;
    case 3: (void)broker.cancel_order("A1", "CH-1"); break;
    case 4: (void)broker.close_position("AAPL-L", "AAPL"); break;
    // Only the auth functions are given the jar, so cookie_header reads a jar the other operations
    // never touch.
    case 5: (void)dxtrade::fetch_csrf_token(*agent, "https://dx.test", jar); break;
    case 6: (void)dxtrade::post_login(*agent, "https://dx.test", "user", "pass", jar); break;
    case 7: (void)broker.select_account("A2"); break;
    case 8: (void)broker.subscribe_quotes({"AAPL"}); break;
    case 9: (void)broker.issue_short_locate("AAPL", 100); break;
    }
    (void)dxtrade::cookie_header(jar);
}
