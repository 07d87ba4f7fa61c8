#include "core/text.h"
#include "server/routes.h"
#include "store/tech_packs.h"

namespace moravel::server {

namespace {
Json text_items(const std::vector<std::string>& rows) {
    Json items = Json::array();
    for (const auto& row : rows) items.push_back(row);
    return items;
}
// The client commands that change a tech-pack record; a write needs any one of them.
const std::initializer_list<std::string_view> TECH_PACK_WRITES = {
    "action.tech_pack.import_pdf",  "action.tech_pack.import_folder", "action.tech_pack.edit_style",
    "action.tech_pack.detail_edit", "action.tech_pack.detail_save",   "action.consumption.approve"};
const std::initializer_list<std::string_view> HIDDEN_STYLE_WRITES = {"action.tech_pack.delete_style",
                                                                     "action.tech_pack.edit_style"};
}  // namespace

void register_tech_pack_routes(ApiRouter& router, const ServerOptions& options) {
    const auto db = options.db_path;
    router.get("/api/tech-pack/records", "/api/tech-pack/records", Guard::Session,
               [db](ApiRequest&) { return Json{{"items", items_json(store::list_tech_pack_records(db))}}; });
    router.post("/api/tech-pack/records", "/api/tech-pack/records", Guard::Session, [db](ApiRequest& request) {
        const Json& items = required_list(request.body, "items");
        require_action(request, db, TECH_PACK_WRITES);
        return Json{{"items", items_json(store::save_tech_pack_records(
                                  db, items, removal_right(request, db, "action.tech_pack.delete_style")))}};
    });
    router.post("/api/tech-pack/record", "/api/tech-pack/record", Guard::Session, [db](ApiRequest& request) {
        require_action(request, db, TECH_PACK_WRITES);
        auto saved = store::save_tech_pack_record(db, body_object(request.body, "item"));
        if (!saved) throw HttpError(400, "Style code is required.");
        return Json{{"item", *saved}};
    });
    router.post("/api/tech-pack/record-patch", "/api/tech-pack/record-patch", Guard::Session, [db](ApiRequest& request) {
        require_action(request, db, TECH_PACK_WRITES);
        std::string style = trim(json_text(request.body.value("style_code", Json())));
        if (style.empty()) throw HttpError(400, "Style code is required.");
        auto saved = store::save_tech_pack_record_patch(db, style, body_object(request.body, "changes"));
        if (!saved) throw HttpError(400, "Style code is required.");
        return Json{{"item", *saved}};
    });
    router.get("/api/tech-pack/hidden-styles", "/api/tech-pack/hidden-styles", Guard::Session,
               [db](ApiRequest&) { return Json{{"items", text_items(store::list_tech_pack_hidden_styles(db))}}; });
    router.post("/api/tech-pack/hidden-styles", "/api/tech-pack/hidden-styles", Guard::Session, [db](ApiRequest& request) {
        require_action(request, db, HIDDEN_STYLE_WRITES);
        return Json{{"items", text_items(store::save_tech_pack_hidden_styles(db, required_list(request.body, "items")))}};
    });
}

}  // namespace moravel::server
