/*
 * Tests for the DxTrade REST sign-in steps: scraping the CSRF token from the start page, posting
 * the login and switching account. Each step sends one request through a FakeHttpAgent that
 * replays queued replies and records what was sent. The shared CookieJar is used to build the
 * Cookie header and is updated from Set-Cookie lines on replies the step accepts. The tests check
 * request shape, how refusals become BrokerError kinds and texts, and that the password never
 * appears in an error.
 */
#include "dxtrade/rest/auth.hpp"

#include "core/diagnostics_capture.hpp"
#include "core/platform/http_fake_agent.hpp"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::dxtrade;
using tolvane::testing::FakeHttpAgent;

namespace {

// Returns the first header with this exact name, or the marker "<absent>" so a missing header can
// be told apart from one sent with an empty value.
std::string header(const platform::HttpRequest& request, const std::string& name) {
    for (const auto& [n, v] : request.headers)
        if (n == name) return v;
    return "<absent>";
}

}  // namespace

// The token is the quoted text after the first content=" that follows name="csrf"; content placed
// before the marker, single-quoted names and unterminated quotes yield an empty token, and
// entities are not decoded.
TEST(Csrf, TokenIsFoundByPlainTextSearch) {
    struct Case {
        std::string page;
        std::string token;
    };
    const std::vector<Case> cases{
        {R"(<meta name="csrf" content="abc-123">)", "abc-123"},
        {R"(<meta name="csrf"><div content="later">)", "later"},
        {R"(<meta content="before" name="csrf">)", ""},
        {R"(<meta name="csrf" content="">)", ""},
        {R"(<meta name="csrf" content="unterminated)", ""},
        {R"(<meta name='csrf' content="x">)", ""},
        {R"(<meta name="csrf" content="a&amp;b">)", "a&amp;b"},
        {"no marker at all", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_csrf_token(c.page), c.token) << c.page;
}

TEST(Csrf, StartPageRequestAndItsCookies) {
    FakeHttpAgent agent;
    // The reply sets one well-formed cookie and one line without '='; only the well-formed one
    // must reach the jar.
    agent.push(FakeHttpAgent::reply(200, R"(<meta name="csrf" content="T1">)", {"sid=1; Path=/", "junk"}));
    CookieJar jar;
    auto token = fetch_csrf_token(agent, "https://dx", jar);
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(*token, "T1");
    EXPECT_EQ(jar, (CookieJar{{"sid", "1"}}));
    const auto request = agent.requests().at(0);
    EXPECT_EQ(request.method, platform::HttpMethod::Get);
    EXPECT_EQ(request.url, "https://dx");
    EXPECT_EQ(header(request, "Cookie"), "<absent>");
    EXPECT_FALSE(request.body.has_value());

    FakeHttpAgent failing;
    // A non-2xx start page becomes an HTTP error whose display repeats the status, URL and body.
    failing.push(FakeHttpAgent::reply(503, "down", {}, "https://dx"));
    auto error = fetch_csrf_token(failing, "https://dx", jar);
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error().display(), "HTTP error: HTTP 503 from https://dx: down");
}

// The login body is compact JSON with keys in sorted order (password before username) and with
// quotes and backslashes escaped.
TEST(Login, SendsCompactSortedBodyAndTheJarsCookies) {
    FakeHttpAgent agent;
    agent.push(FakeHttpAgent::reply(200, R"({"loginInfoTO":{"successful":true,"x":1}})", {"JSESSIONID=s2"}));
    CookieJar jar{{"sid", "1"}};
    ASSERT_TRUE(post_login(agent, "https://dx", "trader", "p\"w\\", jar).has_value());
    const auto request = agent.requests().at(0);
    EXPECT_EQ(request.url, "https://dx/api/auth/login");
    EXPECT_EQ(request.method, platform::HttpMethod::Post);
    EXPECT_EQ(request.body.value(), R"({"password":"p\"w\\","username":"trader"})");
    EXPECT_EQ(header(request, "Cookie"), "sid=1");
    EXPECT_EQ(header(request, "X-CSRF-Token"), "<absent>");
    // Fourteen headers is the login set, which leaves out the CSRF and tracking headers that the
    // full REST set carries.
    EXPECT_EQ(request.headers.size(), 14u);
    // The reply's JSESSIONID is added next to the existing sid instead of replacing the jar.
    EXPECT_EQ(jar, (CookieJar{{"JSESSIONID", "s2"}, {"sid", "1"}}));
}

// Login succeeds only when loginInfoTO.successful is the boolean true; a string, number or null,
// or a missing field, gives a Login error holding the reply pretty-printed with sorted keys and
// two-space indent.
TEST(Login, RefusalsAndTheirErrors) {
    struct Case {
        platform::HttpResult reply;
        BrokerError::Kind kind;
        std::string text;  // exact, or a prefix when it ends with '*'
    };
    // A body that is not JSON is an Io error, while an HTTP status or transport failure is an Http
    // error.
    const std::vector<Case> cases{
        {FakeHttpAgent::reply(200, R"({"loginInfoTO":{"successful":"true"}})"), BrokerError::Kind::Login,
         "Login failed: {\n  \"loginInfoTO\": {\n    \"successful\": \"true\"\n  }\n}"},
        {FakeHttpAgent::reply(200, R"({"loginInfoTO":{"successful":1}})"), BrokerError::Kind::Login, "Login failed: *"},
        {FakeHttpAgent::reply(200, R"({"loginInfoTO":{"successful":null}})"), BrokerError::Kind::Login, "Login failed: *"},
        {FakeHttpAgent::reply(200, R"({"b":2,"a":1})"), BrokerError::Kind::Login,
         "Login failed: {\n  \"a\": 1,\n  \"b\": 2\n}"},
        {FakeHttpAgent::reply(200, "<html>maintenance</html>"), BrokerError::Kind::Io, "Failed to read JSON: *"},
        {FakeHttpAgent::reply(401, "bad credentials", {"evil=1"}, "https://dx/api/auth/login"), BrokerError::Kind::Http,
         "HTTP 401 from https://dx/api/auth/login: bad credentials"},
        {FakeHttpAgent::transport("https://dx/api/auth/login: Connection refused"), BrokerError::Kind::Http,
         "https://dx/api/auth/login: Connection refused"},
    };
    for (const auto& c : cases) {
        FakeHttpAgent agent;
        agent.push(c.reply);
        CookieJar jar;
        auto result = post_login(agent, "https://dx", "u", "secret-pw", jar);
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error().kind(), c.kind) << c.text;
        if (c.text.ends_with('*')) {
            EXPECT_TRUE(result.error().text().starts_with(c.text.substr(0, c.text.size() - 1))) << result.error().text();
        } else {
            EXPECT_EQ(result.error().text(), c.text);
        }
        // The password passed in must not leak into any error display.
        EXPECT_EQ(result.error().display().find("secret-pw"), std::string::npos);
        if (c.kind == BrokerError::Kind::Http) {
            // Cookies from a reply rejected at the HTTP level, such as evil=1 on the 401, are not
            // stored.
            EXPECT_TRUE(jar.empty());
        }
    }
}

// The account id is percent-encoded in the query (& as %26, space as %20), and the request is a
// body-less POST with the REST set minus the tracking header, fifteen in all.
TEST(SwitchAccount, SendsFifteenHeadersAndEncodesTheAccount) {
    FakeHttpAgent agent;
    agent.push(FakeHttpAgent::reply(200, "", {"acc=new"}));
    CookieJar jar{{"sid", "1"}};
    tolvane::testing::CapturedDiagnostics diagnostics;
    ASSERT_TRUE(switch_account(agent, "https://dx", "tok", "A&B 1", jar).has_value());
    // A successful switch prints no diagnostics.
    EXPECT_EQ(diagnostics.take(), "");
    const auto request = agent.requests().at(0);
    EXPECT_EQ(request.url, "https://dx/api/accounts/switch?accountId=A%26B%201");
    EXPECT_EQ(request.method, platform::HttpMethod::Post);
    EXPECT_FALSE(request.body.has_value());
    EXPECT_EQ(request.headers.size(), 15u);
    EXPECT_EQ(header(request, "X-CSRF-Token"), "tok");
    EXPECT_EQ(header(request, "X-Atmosphere-tracking-id"), "<absent>");
    EXPECT_EQ(header(request, "Cookie"), "sid=1");
    EXPECT_EQ(jar, (CookieJar{{"acc", "new"}, {"sid", "1"}}));
}

// A non-2xx switch reply is logged under [auth] and still returns success, and its cookies are
// stored.
TEST(SwitchAccount, RefusalIsPrintedAndCountsAsSuccess) {
    FakeHttpAgent agent;
    agent.push(FakeHttpAgent::reply(403, "not yours", {"after=403"}));
    CookieJar jar;
    tolvane::testing::CapturedDiagnostics diagnostics;
    ASSERT_TRUE(switch_account(agent, "https://dx", "", "ACC9", jar).has_value());
    EXPECT_EQ(diagnostics.take(), "[auth] switch_account got 403 for account ACC9: not yours\n");
    EXPECT_EQ(jar, (CookieJar{{"after", "403"}}));

    // A transport failure, unlike a refusal, is returned as an error, prints nothing and leaves
    // the jar untouched.
    FakeHttpAgent refused;
    refused.push(FakeHttpAgent::transport("connection refused"));
    CookieJar kept{{"a", "1"}};
    auto result = switch_account(refused, "https://dx", "", "ACC9", kept);
    EXPECT_EQ(diagnostics.take(), "");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "HTTP error: connection refused");
    EXPECT_EQ(kept, (CookieJar{{"a", "1"}}));
}
