/*
 * Defines table-driven readers for the symbol-suggest reply. Each FieldSpec array binds JSON keys
 * to struct members with a value kind, and each RecordSpec gives the generic json reader a record
 * name and its fields. The specs nest: the response holds `root`, the root holds the Suggests
 * list, and each list element is a DxTradeSuggest record. The three public functions enter that
 * nesting at the list, at the root or at the whole text.
 */
#include "dxtrade/rest/suggest.hpp"

#include "json/reader.hpp"

namespace tolvane::dxtrade {
namespace {

using json::field;
using json::FieldSpec;
using json::Presence;
using json::RecordSpec;

// `id` is read as Raw so that any JSON value type is accepted, while the other five keys must be
// text or a double.
constexpr FieldSpec<DxTradeSuggest> suggest_fields[] = {
    field<&DxTradeSuggest::id, json::kind::Raw>("id"),
    field<&DxTradeSuggest::name, json::kind::Text>("name"),
    field<&DxTradeSuggest::description, json::kind::Text>("description"),
    field<&DxTradeSuggest::type, json::kind::Text>("type"),
    field<&DxTradeSuggest::exchange, json::kind::Text>("exchange"),
    field<&DxTradeSuggest::tickSize, json::kind::F64>("tickSize"),
};
constexpr RecordSpec<DxTradeSuggest> suggest_record{"DxTradeSuggest", suggest_fields};

using Suggests = json::kind::ListOf<json::kind::Record<DxTradeSuggest, suggest_record>>;

// Defaulted lets a root without `suggests` read as an empty list rather than fail.
constexpr FieldSpec<MultiAssetRoot> root_fields[] = {
    field<&MultiAssetRoot::suggests, Suggests>("suggests", Presence::Defaulted),
};
constexpr RecordSpec<MultiAssetRoot> root_record{"MultiAssetRoot", root_fields};

// Defaulted here too, so a reply with no `root` key yields an empty root and no suggestions.
constexpr FieldSpec<MultiAssetSuggestResponse> response_fields[] = {
    field<&MultiAssetSuggestResponse::root, json::kind::Record<MultiAssetRoot, root_record>>("root",
                                                                                            Presence::Defaulted),
};
constexpr RecordSpec<MultiAssetSuggestResponse> response_record{"MultiAssetSuggestResponse", response_fields};

}  // namespace

json::JsonResult<std::vector<DxTradeSuggest>> read_dx_suggests(json::JsonTextReader& reader) {
    return Suggests::read_text(reader);
}

json::JsonResult<MultiAssetRoot> read_multi_asset_root(json::JsonTextReader& reader) {
    return json::read_record(reader, root_record);
}

json::JsonResult<MultiAssetSuggestResponse> read_multi_asset_suggest_response(std::string_view text) {
    return json::read_record_from_text(text, response_record);
}

}  // namespace tolvane::dxtrade
