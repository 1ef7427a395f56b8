/*
 * Checks how read_multi_asset_suggest_response turns a suggest reply into a list of suggests. It
 * covers which shapes give rows, which give an empty list, and the exact message it reports when a
 * reply does not read. A suggest may be an object with named fields or an array read in field
 * order, and keys it does not declare are walked over.
 */
#include "dxtrade/rest/suggest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::dxtrade {
namespace {

// Returns root.suggests, or an empty list after recording the failure, so a bad reply fails the
// test on its size instead of dereferencing an empty result; the streamed error() is only
// evaluated when the expectation fails.
std::vector<DxTradeSuggest> suggests_of(const std::string& text) {
    auto reply = read_multi_asset_suggest_response(text);
    EXPECT_TRUE(reply.has_value()) << reply.error().text();
    return reply ? reply->root.suggests : std::vector<DxTradeSuggest>{};
}

// The null under "x" is never looked at because only "root" is declared; the array suggest fills
// id and name by position and leaves the rest empty.
TEST(ReadSuggestReply, ReadsBothFormsAndSkipsOtherKeys) {
    auto suggests = suggests_of(R"( {"x":{"suggests":null},"root":{"other":[[{"a":1}]],"suggests":[
        {"id":42,"name":"AAPL","description":"Apple","type":"STOCK","exchange":"NASDAQ","tickSize":0.01,"more":{}},
        {"id":null,"tickSize":null},
        ["X-1","X"]
    ]}} )");
    ASSERT_EQ(suggests.size(), 3u);
    EXPECT_EQ(suggests[0], (DxTradeSuggest{Json(42), "AAPL", "Apple", "STOCK", "NASDAQ", 0.01}));
    EXPECT_TRUE(suggests[0].id->is_number_unsigned());
    // Nulls read as absent, so an all-null object equals a default suggest.
    EXPECT_EQ(suggests[1], DxTradeSuggest{});
    EXPECT_EQ(suggests[2].id, Json("X-1"));
    EXPECT_EQ(suggests[2].name, "X");
    EXPECT_EQ(suggests[2].tickSize, std::nullopt);
}

TEST(ReadSuggestReply, AbsentRootOrSuggestsIsAnEmptyList) {
    for (const char* text : {"{}", R"({"root":{}})", R"({"root":[]})", "[]", "[[[]]]"}) {
        EXPECT_TRUE(suggests_of(text).empty()) << text;
    }
}

// A null root or null suggests is refused although an absent one is an empty list, a tickSize
// string is not coerced, and an array with more elements than fields ends in "trailing
// characters"; every error carries a position.
TEST(ReadSuggestReply, Failures) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"root":null})", "invalid type: null, expected struct MultiAssetRoot"},
        {R"({"root":{"suggests":null}})", "invalid type: null, expected a sequence"},
        {R"({"root":{"suggests":[{"id":1,"id":2}]}})", "duplicate field `id`"},
        {R"({"root":{},"root":{}})", "duplicate field `root`"},
        {R"({"root":{"suggests":[{"tickSize":"0.01"}]}})", "invalid type: string \"0.01\", expected f64"},
        {R"({"root":{"suggests":[{"name":5}]}})", "invalid type: integer `5`, expected a string"},
        {R"({"root":{"suggests":[7]}})", "invalid type: integer `7`, expected struct DxTradeSuggest"},
        {R"({"root":{"suggests":[[1,"n","d","t","e",0.5,7]]}})", "trailing characters"},
        {R"({"root":[[],[]]})", "trailing characters"},
        {R"({"root":{}} x)", "trailing characters"},
    };
    for (const Case& c : cases) {
        auto reply = read_multi_asset_suggest_response(c.text);
        ASSERT_FALSE(reply.has_value()) << c.text;
        EXPECT_EQ(reply.error().message, c.error) << c.text;
        EXPECT_TRUE(reply.error().position.has_value()) << c.text;
    }
}

}  // namespace
}  // namespace tolvane::dxtrade
