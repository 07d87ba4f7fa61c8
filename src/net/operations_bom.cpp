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
    // Thousands of items a batch: each is copied into the request once, and
    // the replies are moved out of the answer.
    Json request = Json::object();
    request["origin"] = trim(origin);
    Json& list = request["items"] = Json::array();
    list.get_ref<Json::array_t&>().reserve(items.size());
    for (const auto& item : items) list.push_back(item);
    if (options.is_object() && !options.empty()) request["options"] = options;
    Record reply = post(settings, "/api/bom/items/upsert", request, at_least(settings, 60));
    RecordList replies;
    if (auto it = reply.find("items"); it != reply.end() && it->is_array()) {
        replies.reserve(it->size());
        for (auto& element : *it)
            if (element.is_object()) replies.push_back(std::move(element));
    }
    return replies;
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
