/*
 * Tests the three short locate operations, issue, accept and decline, each a POST whose parameters
 * travel in the query string. The operations() table pairs each call with its expected path and
 * the prefix its errors get, so the tests run the same checks over all three, each on a fresh
 * agent and broker. The account in each URL is the broker's selection at the time of the call, so
 * a switch changes later URLs. The last two tests compare the diagnostic lines printed with the
 * debug switch off and on.
 */
#include "core/dxtrade/rest/rest_broker_test_support.hpp"

#include <functional>

using namespace tolvane;
using namespace tolvane::dxtrade;
using tolvane::testing::FakeHttpAgent;
using tolvane::testing::make_test_broker;

namespace {

using Operation = std::function<Result<void>(DxTradeBroker&)>;

struct OperationCase {
    const char* name;
    Operation run;
    std::string path_and_query;  // after the base URL, with account ACC1
    std::string error_prefix;
};

// Built once on first use. Inputs contain characters that must be percent-encoded, and issue's
// negative quantity is passed through unchanged.
const std::vector<OperationCase>& operations() {
    static const std::vector<OperationCase> cases{
        {"issue", [](DxTradeBroker& b) { return b.issue_short_locate("BRK B&C", -25); },
         "/api/shortlocate/issue?accountId=ACC1&symbol=BRK%20B%26C&quantity=-25", "Short locate issue failed: "},
        {"accept", [](DxTradeBroker& b) { return b.accept_short_locate("o=1&x"); },
         "/api/shortlocate/accept?accountId=ACC1&shortLocateOrderId=o%3D1%26x", "Short locate accept failed: "},
        {"decline", [](DxTradeBroker& b) { return b.decline_short_locate("L 9"); },
         "/api/shortlocate/decline?accountId=ACC1&locateId=L%209", "Short locate decline failed: "},
    };
    return cases;
}

}  // namespace

TEST(ShortLocate, EachOperationPostsAnEmptyBodyWithTheRestHeaders) {
    for (const auto& op : operations()) {
        auto agent = std::make_shared<FakeHttpAgent>();
        // A 200 reply counts as success whatever its body holds.
        agent->push(FakeHttpAgent::reply(200, "whatever"));
        auto broker = make_test_broker(agent);
        ASSERT_TRUE(op.run(*broker).has_value()) << op.name;
        const auto requests = agent->requests();
        ASSERT_EQ(requests.size(), 1u) << op.name;
        EXPECT_EQ(requests[0].method, platform::HttpMethod::Post) << op.name;
        EXPECT_EQ(requests[0].url, "https://dx.test" + op.path_and_query) << op.name;
        EXPECT_EQ(requests[0].body, std::string{}) << op.name;  // sent, so Content-Length: 0
        EXPECT_FALSE(requests[0].json_body) << op.name;
        EXPECT_EQ(requests[0].headers, broker->rest_headers()) << op.name;
    }
}

TEST(ShortLocate, AccountFollowsTheSelectionAndIsEmptyWithoutOne) {
    auto agent = std::make_shared<FakeHttpAgent>();
    // No account is selected, so the first URL carries an empty accountId.
    auto broker = make_test_broker(agent, std::nullopt);
    ASSERT_TRUE(broker->issue_short_locate("AAPL", 100).has_value());
    ASSERT_TRUE(broker->select_account("A&B 2").has_value());
    ASSERT_TRUE(broker->decline_short_locate("7").has_value());
    const auto requests = agent->requests();
    // requests[1] is the account switch itself; the account set there, with & and a space, appears
    // encoded in the decline URL.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].url, "https://dx.test/api/shortlocate/issue?accountId=&symbol=AAPL&quantity=100");
    EXPECT_EQ(requests[2].url, "https://dx.test/api/shortlocate/decline?accountId=A%26B%202&locateId=7");
}

TEST(ShortLocate, FailuresCarryTheClientTextWithoutTheBody) {
    for (const auto& op : operations()) {
        const std::string url = "https://dx.test" + op.path_and_query;
        auto agent = std::make_shared<FakeHttpAgent>();
        agent->push(FakeHttpAgent::reply(404, "no such locate", {}, url));
        agent->push(FakeHttpAgent::transport("Could not connect to server"));
        auto broker = make_test_broker(agent);

        // A status error keeps the reply URL and the code but drops the body text.
        auto status = op.run(*broker);
        ASSERT_FALSE(status.has_value()) << op.name;
        EXPECT_EQ(status.error().kind(), BrokerError::Kind::Http);
        EXPECT_EQ(status.error().text(), op.error_prefix + url + ": status code 404");

        // The transport failure, queued second, is taken by the second call and keeps the
        // operation's prefix.
        auto transport = op.run(*broker);
        ASSERT_FALSE(transport.has_value()) << op.name;
        EXPECT_EQ(transport.error().display(), "HTTP error: " + op.error_prefix + "Could not connect to server");
    }
}

TEST(ShortLocate, NothingIsPrintedWithTheDebugSwitchOff) {
    auto scenario = [] {
        auto agent = std::make_shared<FakeHttpAgent>();
        agent->push(FakeHttpAgent::reply(200, "issued"));
        agent->push(FakeHttpAgent::reply(404, ""));
        agent->push(FakeHttpAgent::transport("refused"));
        auto broker = make_test_broker(agent);
        (void)broker->issue_short_locate("AAPL", 1);
        (void)broker->issue_short_locate("AAPL", 1);
        (void)broker->accept_short_locate("1");
    };
    // With debug off, none of a success, a status error or a transport failure prints anything.
    tolvane::testing::expect_diagnostics_with_debug(false, scenario, "");
}

TEST(ShortLocate, DebugLines) {
    auto scenario = [] {
        auto agent = std::make_shared<FakeHttpAgent>();
        agent->push(FakeHttpAgent::reply(200, "issued \xff"));
        platform::HttpReply unreadable;
        unreadable.status = 200;
        unreadable.body_error = "reply body larger than 10485760 bytes";
        agent->push(unreadable);
        agent->push(FakeHttpAgent::reply(200, "accepted body is never shown"));
        agent->push(FakeHttpAgent::reply(500, "oops", {}, "https://dx.test/x"));
        agent->push(FakeHttpAgent::transport("refused"));
        auto broker = make_test_broker(agent);
        (void)broker->issue_short_locate("AAPL", 3);
        (void)broker->issue_short_locate("MSFT", 4);
        (void)broker->accept_short_locate("S1");
        (void)broker->decline_short_locate("L1");
        (void)broker->issue_short_locate("IBM", 5);
    };
    const std::string base = "https://dx.test/api/shortlocate/";
    // Every POST is logged, and accept and decline add their name in brackets. Issue logs its
    // reply body, with the byte 0xFF, which is not valid UTF-8, shown as the replacement
    // character. An unreadable body logs as empty, and accept logs no body on success. A status
    // failure logs the reply's URL, not the request's.
    const std::string expected =
        "[sls] POST " + base + "issue?accountId=ACC1&symbol=AAPL&quantity=3\n"
        "[sls] issue response: issued \xEF\xBF\xBD\n"
        "[sls] POST " + base + "issue?accountId=ACC1&symbol=MSFT&quantity=4\n"
        "[sls] issue response: \n"
        "[sls] POST " + base + "accept?accountId=ACC1&shortLocateOrderId=S1 (accept)\n"
        "[sls] POST " + base + "decline?accountId=ACC1&locateId=L1 (decline)\n"
        "[sls] decline failed: https://dx.test/x: status code 500\n"
        "[sls] POST " + base + "issue?accountId=ACC1&symbol=IBM&quantity=5\n"
        "[sls] issue failed: refused\n";
    tolvane::testing::expect_diagnostics_with_debug(true, scenario, expected);
}
