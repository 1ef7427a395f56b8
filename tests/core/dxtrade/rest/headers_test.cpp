/*
 * Tests for the fixed header lists sent to the DxTrade web API: the full REST set, the login set
 * and the start-page set. The REST set takes the base URL, CSRF token, tracking id and cookie text
 * and places them at fixed positions, so callers and tests can index into it. Every fixed name
 * must be a valid header token and every value free of control characters and outer spaces.
 */
#include "dxtrade/rest/headers.hpp"

#include <gtest/gtest.h>

using namespace tolvane::dxtrade;
using tolvane::platform::HeaderList;

namespace {
// Expected Sec-CH-UA value, shared by the REST and start-page expectations.
const std::string chrome_ua = R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";
}

TEST(Headers, RestSetHasSixteenHeadersInOrderAndSendsEmptyValues) {
    const HeaderList expected{
        {"Content-Type", "application/json; charset=UTF-8"},
        {"Accept", "*/*"},
        {"Accept-Language", "en-US,en;q=0.9"},
        {"Accept-Encoding", "gzip, deflate, br, zstd"},
        {"X-Requested-With", "XMLHttpRequest"},
        {"X-CSRF-Token", ""},
        {"X-Atmosphere-tracking-id", ""},
        {"Sec-CH-UA", chrome_ua},
        {"Sec-CH-UA-Mobile", "?0"},
        {"Sec-CH-UA-Platform", "\"Linux\""},
        {"Sec-Fetch-Dest", "empty"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Site", "same-origin"},
        {"Origin", "https://dx.example"},
        {"Referer", "https://dx.example/"},
        {"Cookie", ""},
    };
    // The REST set is built from base URL, CSRF token, tracking id and cookie text in that order;
    // empty values are still sent as headers, and Referer is the base URL plus a trailing slash.
    EXPECT_EQ(rest_header_set({"https://dx.example", "", "", ""}), expected);
}

// A fixed text with a stray line break or blank would corrupt the request head.
TEST(Headers, FixedNamesAreTokensAndFixedValuesHoldNoControlsOrOuterBlanks) {
    // A header name must be non-empty and use only the token characters allowed by HTTP.
    auto is_token = [](const std::string& name) {
        return !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                       "0123456789!#$%&'*+-.^_`|~") == std::string::npos;
    };
    auto is_clean = [](const std::string& value) {
        for (const char c : value)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
        return value.empty() || (value.front() != ' ' && value.back() != ' ');
    };
    for (const HeaderList& set : {rest_header_set({"https://dx.example", "", "", ""}),
                                  login_headers("https://dx.example", ""), start_page_headers()}) {
        for (const auto& [name, value] : set) {
            EXPECT_TRUE(is_token(name)) << name;
            EXPECT_TRUE(is_clean(value)) << name << ": " << value;
        }
    }
}

TEST(Headers, SessionValuesLandInTheirPlaces) {
    // Positions 5, 6 and 15 hold the CSRF token, tracking id and cookie text of the REST set.
    const auto full = rest_header_set({"http://b", "tok", "trk", "a=1"});
    EXPECT_EQ(full[5], (std::pair<std::string, std::string>{"X-CSRF-Token", "tok"}));
    EXPECT_EQ(full[6], (std::pair<std::string, std::string>{"X-Atmosphere-tracking-id", "trk"}));
    EXPECT_EQ(full[15], (std::pair<std::string, std::string>{"Cookie", "a=1"}));

    // Passing false removes only the tracking header at position 6 and leaves the rest in the same
    // order, giving fifteen headers.
    auto switch_set = rest_header_set({"http://b", "tok", "trk", "a=1"}, false);
    ASSERT_EQ(switch_set.size(), 15u);
    auto without = full;
    without.erase(without.begin() + 6);
    EXPECT_EQ(switch_set, without);
}

TEST(Headers, LoginSetDropsCsrfAndTracking) {
    const auto login = login_headers("http://b", "");
    std::vector<std::string> names;
    for (const auto& [name, value] : login) names.push_back(name);
    const std::vector<std::string> expected{"Content-Type", "Accept", "Accept-Language", "Accept-Encoding",
                                            "X-Requested-With", "Sec-CH-UA", "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform",
                                            "Sec-Fetch-Dest", "Sec-Fetch-Mode", "Sec-Fetch-Site", "Origin",
                                            "Referer", "Cookie"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(login.back().second, "");
    // Position 12 of the login set is Referer, built from the base URL with a slash added.
    EXPECT_EQ(login[12].second, "http://b/");
}

// The start-page set looks like a browser navigation and carries no Origin, Referer, Cookie or
// Content-Type.
TEST(Headers, StartPageIsAPageLoad) {
    const HeaderList expected{
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8"},
        {"Accept-Language", "en-US,en;q=0.9"},
        {"Accept-Encoding", "gzip, deflate, br, zstd"},
        {"Sec-CH-UA", chrome_ua},
        {"Sec-CH-UA-Mobile", "?0"},
        {"Sec-CH-UA-Platform", "\"Linux\""},
        {"Sec-Fetch-Dest", "document"},
        {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-Site", "none"},
        {"Sec-Fetch-User", "?1"},
        {"Upgrade-Insecure-Requests", "1"},
    };
    EXPECT_EQ(start_page_headers(), expected);
}
