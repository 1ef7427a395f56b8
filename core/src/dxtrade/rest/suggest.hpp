#pragma once
// Records of the DXtrade symbol-suggest reply and their reader.
// Read straight from its text: {"root":{"suggests":[{...}, ...]}}. Unlike
// stream bodies, a declared key given twice in one object fails ("duplicate
// field `id`").

#include "domain/records.hpp"
#include "json/parse.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::dxtrade {

struct DxTradeSuggest {
    std::optional<Json> id;  // any JSON value; null counts as absent
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> type;
    std::optional<std::string> exchange;
    std::optional<double> tickSize;
    bool operator==(const DxTradeSuggest&) const = default;
};

struct MultiAssetRoot {
    std::vector<DxTradeSuggest> suggests;
    bool operator==(const MultiAssetRoot&) const = default;
};

struct MultiAssetSuggestResponse {
    MultiAssetRoot root;
    bool operator==(const MultiAssetSuggestResponse&) const = default;
};

// The value of `suggests`: an array of suggestions, each an object or an array
// of at most six elements.
json::JsonResult<std::vector<DxTradeSuggest>> read_dx_suggests(json::JsonTextReader& reader);

// The value of `root`: an object (an absent `suggests` gives no suggestions)
// or an array holding `suggests` at its first position.
json::JsonResult<MultiAssetRoot> read_multi_asset_root(json::JsonTextReader& reader);

// A whole reply text: one MultiAssetSuggestResponse followed by blanks only.
json::JsonResult<MultiAssetSuggestResponse> read_multi_asset_suggest_response(std::string_view text);

}  // namespace tolvane::dxtrade
