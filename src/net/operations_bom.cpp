#include "net/operations_bom.h"

#include "core/text.h"

namespace moravel::net {

using namespace operation_detail;

namespace {
constexpr const char* BOM_EDITS_PATH = "/api/bom/item/edits";
}  // namespace

Record save_bom_item_edits(const ServerSettings& settings, std::string_view item_id, const Json& cells) {
    return reply_item(post(settings, BOM_EDITS_PATH,
                           body({{"item_id", trim(item_id)}, {"cells", cells.is_array() ? cells : Json::array()}})));
}

RecordList upsert_bom_items(const ServerSettings& settings, std::string_view origin, const RecordList& items,
                            const Json& options) {
    Json request = body({{"origin", trim(origin)}, {"items", rows_json(items)}});
    if (options.is_object() && !options.empty()) request["options"] = options;
    return reply_items(post(settings, "/api/bom/items/upsert", request, at_least(settings, 60)));
}

Record save_bom_code_library_changes(const ServerSettings& settings, const Json& changes) {
    return post(settings, "/api/bom/code-libraries/changes", changes.is_object() ? changes : Json::object());
}

Record learn_bom_code_libraries(const ServerSettings& settings) {
    return post(settings, "/api/bom/code-libraries/learn", Json::object(), at_least(settings, 60));
}

Record save_supplier_change(const ServerSettings& settings, const Json& change) {
    return post(settings, "/api/bom/suppliers/changes", change.is_object() ? change : Json::object());
}

}  // namespace moravel::net
