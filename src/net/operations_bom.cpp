#include "net/operations_bom.h"

#include "core/text.h"

namespace moravel::net {

using namespace operation_detail;

namespace {
constexpr const char* BOM_EDITS_PATH = "/api/bom/item/edits";
}  // namespace

Record save_bom_item_edits(const ServerSettings& settings, std::string_view item_id, const Json& cells) {
    Json payload = body({{"item_id", trim(item_id)}, {"cells", cells.is_array() ? cells : Json::array()}});
    try {
        HttpRequest request;
        request.url = build_api_url(settings, BOM_EDITS_PATH);
        request.method = "POST";
        request.headers = api_headers();
        request.body = dump_json(payload);
        request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
        return reply_item(read_json_response(open_url(request, api_timeout_seconds(settings))));
    } catch (const HttpStatusError& error) {
        if (error.status() == 409) {
            Json reply;
            try {
                reply = read_json_response(error.reply());
            } catch (...) {
                reply = Json::object();
            }
            if (reply.contains("conflicts")) {
                std::string detail = json_text(reply.value("detail", Json(error.reason())));
                throw ApiConflictError(detail, reply);
            }
        }
        rethrow_api_error(BOM_EDITS_PATH);
    } catch (...) {
        rethrow_api_error(BOM_EDITS_PATH);
    }
}

RecordList upsert_bom_items(const ServerSettings& settings, std::string_view origin, const RecordList& items) {
    return reply_items(post(settings, "/api/bom/items/upsert",
                            body({{"origin", trim(origin)}, {"items", rows_json(items)}}), at_least(settings, 60)));
}

}  // namespace moravel::net
