// Routes of the record kinds that the stores keep whole: samples (BOM items in routes_bom, HR in routes_hr).
#include "core/text.h"
#include "core/whole_number.h"
#include "server/routes.h"
#include "store/samples.h"


namespace moravel::server {

Json items_json(const std::vector<Record>& rows) {
    Json items = Json::array();
    for (const auto& row : rows) items.push_back(row);
    return items;
}

Json page_cursor_text(const ApiRequest& request) {
    std::string text = request.query("cursor");
    if (text.empty()) return nullptr;
    return text;
}

Json page_cursor_number(const ApiRequest& request) {
    std::string text = trim(request.query("cursor"));
    if (text.empty()) return nullptr;
    auto number = parse_whole_number(Json(text));
    if (!number) throw HttpError(400, "cursor must be a whole number.");
    return *number;
}

Json page_reply(const store::RecordPage& page) {
    return Json{{"items", items_json(page.items)},
                {"next_cursor", page.next_after.is_null() ? Json() : Json(json_text(page.next_after))}};
}

const Json& body_list(const Json& body, const char* name) {
    static const Json empty = Json::array();
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return empty;
    if (!it->is_array()) throw HttpError(400, std::string(name) + " must be a list.");
    return *it;
}

void require_record_size(const Json& record) {
    if (dump_json(record).size() > MAX_RECORD_BYTES)
        throw HttpError(413, "A record may hold at most " + std::to_string(MAX_RECORD_BYTES / (1024 * 1024)) +
                                 " MB. Please remove large pictures or attachments from it and save again.");
}

const Json& body_object(const Json& body, const char* name) {
    static const Json empty = Json::object();
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return empty;
    if (!it->is_object()) throw HttpError(400, std::string(name) + " must be an object.");
    require_record_size(*it);
    return *it;
}

const Json& required_list(const Json& body, const char* name) {
    auto it = body.find(name);
    // A whole-list save without its list would read as "remove everything".
    if (it == body.end() || it->is_null()) throw HttpError(400, std::string(name) + " is required.");
    const Json& list = body_list(body, name);
    // One save holds the list's lock for as long as it writes: a bounded batch
    // keeps other writers' wait short.
    if (list.size() > MAX_BATCH_RECORDS)
        throw HttpError(413, "A save may hold at most " + std::to_string(MAX_BATCH_RECORDS) + " records.");
    for (const auto& record : list) require_record_size(record);
    return list;
}

store::RemovalCheck removal_right(const ApiRequest& request, const std::filesystem::path& db_path,
                                  std::string_view delete_action) {
    return [&request, db_path, action = std::string(delete_action)](const std::vector<std::string>&) {
        require_action(request, db_path, action);
    };
}

namespace {
Json saved_item(const std::optional<Record>& saved, const char* missing) {
    if (!saved) throw HttpError(400, missing);
    return Json{{"item", *saved}};
}
}  // namespace

namespace {
// The client commands that write each record kind; a write needs any one of them.
const std::initializer_list<std::string_view> SAMPLE_WRITES = {"action.samples.new", "action.samples.copy",
                                                               "action.samples.edit", "action.samples.import_report"};
}  // namespace

void register_record_routes(ApiRouter& router, const ServerOptions& options) {
    const auto db = options.db_path;

    router.get("/api/samples/records", "/api/samples/records", Guard::SessionWithStatement, [db](ApiRequest& request) {
        require_action(request, db, "module.samples");
        return page_reply(store::list_sample_records_page(db, page_cursor_text(request), LIST_PAGE_BYTES, LIST_PAGE_ROWS));
    });
    router.post("/api/samples/records", "/api/samples/records", Guard::SessionWithStatement, [db](ApiRequest& request) {
        const Json& items = required_list(request.body, "items");
        require_action(request, db, SAMPLE_WRITES);
        // The stored list answers in pages like the list route.
        return page_reply(store::save_sample_records_first_page(
            db, items, removal_right(request, db, "action.samples.delete"), LIST_PAGE_BYTES, LIST_PAGE_ROWS));
    });
    router.post("/api/samples/record", "/api/samples/record", Guard::SessionWithStatement, [db](ApiRequest& request) {
        require_action(request, db, SAMPLE_WRITES);
        return saved_item(store::save_sample_record(db, body_object(request.body, "item")), "Record id is required.");
    });
    router.post("/api/samples/record/delete", "/api/samples/record/delete", Guard::SessionWithStatement, [db](ApiRequest& request) {
        require_action(request, db, "action.samples.delete");
        std::string id = trim(json_text(request.body.value("record_id", Json())));
        if (id.empty()) throw HttpError(400, "Record id is required.");
        return Json{{"ok", true}, {"deleted_count", store::delete_sample_record(db, id)}};
    });

    register_bom_routes(router, options);
    register_bom_item_list_routes(router, options);

    register_hr_routes(router, options);
    register_qa_routes(router, options);
    register_production_routes(router, options);
    register_material_routes(router, options);
}

}  // namespace moravel::server
