#include "core/record_edits.h"
#include "core/text.h"
#include "server/routes.h"
#include "store/tech_packs.h"

#include <algorithm>
#include <stdexcept>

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
// Whole-record and whole-list saves change whatever they carry: with only an
// import right they add and fill (the import's merge), never change or empty.
const std::initializer_list<std::string_view> TECH_PACK_EDITS = {
    "action.tech_pack.edit_style", "action.tech_pack.detail_edit", "action.tech_pack.detail_save",
    "action.consumption.approve"};
const std::initializer_list<std::string_view> HIDDEN_STYLE_WRITES = {"action.tech_pack.delete_style",
                                                                     "action.tech_pack.edit_style"};
// Who reads one style's record by its code.
const std::initializer_list<std::string_view> TECH_PACK_RECORD_READS = {"module.tech_pack", "module.production",
                                                                        "action.tool.download_tech_pack"};
// The commands that show a hidden style again: an import, Add style, the PLM
// sync; whoever may hide may also take it back.
const std::initializer_list<std::string_view> HIDDEN_STYLE_SHOWS = {
    "action.tech_pack.import_pdf", "action.tech_pack.import_folder", "action.tech_pack.edit_style",
    "action.tool.download_tech_pack", "action.tech_pack.delete_style"};

std::string required_style(const Json& body) {
    std::string style = trim(json_text(body.value("style_code", Json())));
    if (style.empty()) throw HttpError(400, "Style code is required.");
    return style;
}

// The record edits of a detail save: `changes` beside `cells` and `entries`.
RecordEdits body_record_edits(const Json& body) {
    try {
        return record_cell_edits_from_json(body_object(body, "changes"), body);
    } catch (const std::invalid_argument& error) {
        throw HttpError(400, error.what());
    }
}

// The style editor adds and removes source files (each with its signature)
// by record edits; nothing else of a detail save is its to send.
bool only_source_file_entries(const RecordEdits& edits) {
    if (!edits.cells.empty()) return false;
    return std::all_of(edits.entries.begin(), edits.entries.end(),
                       [](const EntryEdit& entry) { return entry.path == Json::array({"source_files"}); });
}

bool is_artwork_section_step(const Json& step) {
    if (!step.is_object()) return false;
    auto match = step.find("match");
    if (match == step.end() || !match->is_object() || match->size() != 1 || !match->contains("section")) return false;
    return to_upper_ascii(trim(json_text((*match)["section"]))) == "ARTWORK";
}

bool is_artwork_items_path(const Json& path) {
    return path.is_array() && path.size() == 3 && path[0] == "bom_data" && is_artwork_section_step(path[1]) &&
           path[2] == "items";
}

bool has_download_kind(const Json& value, std::initializer_list<std::string_view> kinds) {
    if (!value.is_object()) return false;
    const std::string kind = trim(json_text(value.value("download_kind", Json())));
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// What a sync of downloaded PLM files sends: attachments of comment reports
// and pattern files, the ARTWORK section with its items and their thumbnail
// and source-file cells, and the sample quality text. The download tool's
// right covers these and nothing else of a record.
bool only_asset_sync_edits(const RecordEdits& edits) {
    if (!edits.changes.empty() || (edits.cells.empty() && edits.entries.empty())) return false;
    for (const CellEdit& cell : edits.cells) {
        if (cell.path == Json::array({"sample_quality"})) continue;
        const Json& path = cell.path;
        if (path.size() == 5 && is_artwork_items_path(Json::array({path[0], path[1], path[2]})) && path[3].is_object() &&
            (path[4] == "thumbnail_path" || path[4] == "source_file" || path[4] == "source_file_name"))
            continue;
        return false;
    }
    for (const EntryEdit& entry : edits.entries) {
        if (entry.kind != EntryEdit::Kind::Append) return false;
        if (entry.path == Json::array({"attachments_data"}) && has_download_kind(entry.value, {"comment", "pattern"}))
            continue;
        if (is_artwork_items_path(entry.path) && has_download_kind(entry.value, {"artwork"})) continue;
        if (entry.path == Json::array({"bom_data"}) && entry.value.is_object() &&
            to_upper_ascii(trim(json_text(entry.value.value("section", Json())))) == "ARTWORK" &&
            entry.value.value("items", Json::array()) == Json::array())
            continue;
        return false;
    }
    return true;
}

bool has_codes(const Json& list) {
    for (const auto& item : list)
        if (!trim(json_text(item)).empty()) return true;
    return false;
}
}  // namespace

void register_tech_pack_routes(ApiRouter& router, const ServerOptions& options) {
    const auto db = options.db_path;
    // One style's record: a production order's materials need no more. Read
    // by the tech-pack page, by production staff for an order's materials,
    // and by the PLM download and sync.
    router.get("/api/tech-pack/record", "/api/tech-pack/record", Guard::SessionWithStatement,
               [db](ApiRequest& request) {
                   require_action(request, db, TECH_PACK_RECORD_READS);
                   std::string style = trim(request.query("style_code"));
                   if (style.empty()) throw HttpError(400, "Style code is required.");
                   auto record = store::get_tech_pack_record(db, Json(style));
                   return Json{{"item", record ? Json(std::move(*record)) : Json()}};
               });
    router.get("/api/tech-pack/records", "/api/tech-pack/records", Guard::SessionWithStatement,
               [db](ApiRequest& request) {
                   return page_reply(store::list_tech_pack_records_page(db, page_cursor_text(request), LIST_PAGE_BYTES,
                                                                        LIST_PAGE_ROWS));
               });
    router.post("/api/tech-pack/records", "/api/tech-pack/records", Guard::SessionWithStatement, [db](ApiRequest& request) {
        const Json& items = required_list(request.body, "items");
        require_action(request, db, TECH_PACK_WRITES);
        // The stored list answers in pages like the list route.
        if (!allows_action(request, db, TECH_PACK_EDITS))
            return page_reply(store::fill_tech_pack_records_first_page(db, items, LIST_PAGE_BYTES, LIST_PAGE_ROWS));
        return page_reply(store::save_tech_pack_records_first_page(
            db, items, removal_right(request, db, "action.tech_pack.delete_style"), LIST_PAGE_BYTES, LIST_PAGE_ROWS));
    });
    router.post("/api/tech-pack/record", "/api/tech-pack/record", Guard::SessionWithStatement, [db](ApiRequest& request) {
        require_action(request, db, TECH_PACK_WRITES);
        const Json& item = body_object(request.body, "item");
        // A whole record replaces what is stored: only the one it was read from.
        auto saved = allows_action(request, db, TECH_PACK_EDITS) ? store::save_tech_pack_record_as_read(db, item)
                                                                 : store::fill_tech_pack_record(db, item);
        if (!saved) throw HttpError(400, "Style code is required.");
        return Json{{"item", *saved}};
    });
    // A patch: `changes` merge key by key; `cells` and `entries` carry the
    // values the editor read, and a moved one answers 409. The reply says it
    // checked them, so that a client tells a server that would drop them.
    router.post("/api/tech-pack/record-patch", "/api/tech-pack/record-patch", Guard::SessionWithStatement, [db](ApiRequest& request) {
        const bool downloads = allows_action(request, db, {"action.tool.download_tech_pack"});
        if (!downloads) require_action(request, db, TECH_PACK_WRITES);
        std::string style = required_style(request.body);
        RecordEdits edits = body_record_edits(request.body);
        const bool asset_sync = downloads && only_asset_sync_edits(edits);
        if (!asset_sync) require_action(request, db, TECH_PACK_WRITES);
        // A sync brings files into a record that exists; one removed meanwhile is not made again.
        if (asset_sync && !store::get_tech_pack_record(db, Json(style)))
            throw HttpError(404, "Tech Pack " + style + " was removed during upload.");
        const bool with_bases = !edits.cells.empty() || !edits.entries.empty();
        std::optional<Record> saved;
        if (with_bases) {
            if (!asset_sync) require_action(request, db, TECH_PACK_EDITS);
            saved = store::save_tech_pack_record_edits(db, style, edits);
        } else if (allows_action(request, db, TECH_PACK_EDITS)) {
            saved = store::save_tech_pack_record_patch(db, style, edits.changes);
        } else {
            Json item = edits.changes;
            item["style_code"] = style;
            saved = store::fill_tech_pack_record(db, item);
        }
        if (!saved) throw HttpError(400, "Style code is required.");
        Json reply{{"item", *saved}};
        if (with_bases) reply["bases_checked"] = true;
        return reply;
    });
    // A detail save: its own path, so that a server without it answers 404
    // instead of storing the changes and dropping the cell edits.
    router.post("/api/tech-pack/record-edits", "/api/tech-pack/record-edits", Guard::SessionWithStatement, [db](ApiRequest& request) {
        require_action(request, db, {"action.tech_pack.detail_save", "action.tech_pack.edit_style"});
        std::string style = required_style(request.body);
        RecordEdits edits = body_record_edits(request.body);
        if (!only_source_file_entries(edits)) require_action(request, db, "action.tech_pack.detail_save");
        // A conflict answers 409 with the fields that moved on.
        auto saved = store::save_tech_pack_record_edits(db, style, edits);
        if (!saved) throw HttpError(400, "Style code is required.");
        return Json{{"item", *saved}};
    });
    router.get("/api/tech-pack/hidden-styles", "/api/tech-pack/hidden-styles", Guard::Session,
               [db](ApiRequest&) { return Json{{"items", text_items(store::list_tech_pack_hidden_styles(db))}}; });
    router.post("/api/tech-pack/hidden-styles", "/api/tech-pack/hidden-styles", Guard::Session, [db](ApiRequest& request) {
        require_action(request, db, HIDDEN_STYLE_WRITES);
        return Json{{"items", text_items(store::save_tech_pack_hidden_styles(db, required_list(request.body, "items")))}};
    });
    // Hides and shows given styles without writing the others, so that two
    // users changing different styles keep each other's.
    router.post("/api/tech-pack/hidden-styles/change", "/api/tech-pack/hidden-styles/change", Guard::Session,
                [db](ApiRequest& request) {
                    const Json& hide = body_list(request.body, "hide");
                    const Json& show = body_list(request.body, "show");
                    if (has_codes(hide)) require_action(request, db, "action.tech_pack.delete_style");
                    if (has_codes(show)) require_action(request, db, HIDDEN_STYLE_SHOWS);
                    return Json{{"items", text_items(store::change_tech_pack_hidden_styles(db, hide, show))}};
                });
}

}  // namespace moravel::server
