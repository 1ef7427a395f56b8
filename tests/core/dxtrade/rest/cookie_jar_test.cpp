/*
 * Tests for cookie handling: each Set-Cookie line is cut at its first ';', split at its first '='
 * and trimmed, including of Unicode white space, to a name and value. Lines with no '=' are
 * skipped, names are case-sensitive, and a later value for a name replaces the earlier one.
 * cookie_header joins the entries back into one Cookie value.
 */
#include "dxtrade/rest/cookie_jar.hpp"

#include <gtest/gtest.h>

using namespace tolvane::dxtrade;

TEST(CookieJar, SetCookieValuesIntoTheJar) {
    struct Case {
        std::vector<std::string> set_cookies;
        CookieJar expected;
    };
    const std::vector<Case> cases{
        {{"sid=abc; Path=/; HttpOnly"}, {{"sid", "abc"}}},
        {{"  my name  =  a value ; Secure"}, {{"my name", "a value"}}},
        {{"\xC2\xA0nb\xE2\x80\x83=v\xE3\x80\x80"}, {{"nb", "v"}}},  // Unicode white space trimmed too
        {{"novalue", "; a=1"}, {}},
        {{"k=v=w"}, {{"k", "v=w"}}},
        {{"=only"}, {{"", "only"}}},
        {{"a="}, {{"a", ""}}},
        {{"a=1", "a=; Max-Age=0"}, {{"a", ""}}},
        {{"a=1", "a=2", "B=3"}, {{"a", "2"}, {"B", "3"}}},
        {{"A=1", "a=2"}, {{"A", "1"}, {"a", "2"}}},
    };
    for (const auto& c : cases) {
        CookieJar jar;
        tolvane::platform::HttpReply reply;
        reply.set_cookies = c.set_cookies;
        store_response_cookies(jar, reply);
        EXPECT_EQ(jar, c.expected) << c.set_cookies.front();
    }
}

TEST(CookieJar, LaterReplyReplacesEarlierValue) {
    CookieJar jar;
    store_cookie(jar, "sid=first");
    store_cookie(jar, "other=x");
    store_cookie(jar, "sid=second; Path=/");
    EXPECT_EQ(jar, (CookieJar{{"sid", "second"}, {"other", "x"}}));
}

TEST(CookieJar, CookieHeaderJoinsEntries) {
    EXPECT_EQ(cookie_header({}), "");
    EXPECT_EQ(cookie_header({{"a", "1"}}), "a=1");
    const std::string two = cookie_header({{"a", "1"}, {"b", "2"}});
    // The join order of two entries is not fixed, so either order is accepted.
    EXPECT_TRUE(two == "a=1; b=2" || two == "b=2; a=1") << two;
}
