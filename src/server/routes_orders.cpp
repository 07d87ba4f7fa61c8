// Routes of purchase orders and costing imports, over the order and costing stores.
#include "core/json_text.h"
#include "core/record_edits.h"
#include "core/text.h"
#include "server/routes.h"
#include "store/connection.h"
#include "store/costing_imports.h"
#include "store/purchase_orders.h"

#include <httplib.h>

#include <charconv>

namespace moravel::server {

namespace {

constexpr std::int64_t MAX_ORDER_ROWS = 5000;

std::int64_t path_order_id(const ApiRequest& request) {
    std::string text = request.path_param(1);
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The pattern admits digits only; a number too large for an id names no order.
    if (ec != std::errc() || end != text.data() + text.size() || id <= 0)
        throw HttpError(404, "Purchase order " + text + " was not found.");
    return id;
}

HttpError order_not_found(std::int64_t id) {
    return HttpError(404, "Purchase order " + std::to_string(id) + " was not found.");
}

std::int64_t list_limit(const ApiRequest& request) {
    std::string text = trim(request.query("limit"));
    if (text.empty()) return MAX_ORDER_ROWS;
    std::int64_t limit = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (ec == std::errc::result_out_of_range && end == text.data() + text.size())
        return text.front() == '-' ? 1 : MAX_ORDER_ROWS;
    if (ec != std::errc() || end != text.data() + text.size()) throw HttpError(400, "limit must be a whole number.");
    return std::clamp<std::int64_t>(limit, 1, MAX_ORDER_ROWS);
}

// The cursor of the next page: the lowest id of the page before.
std::optional<std::int64_t> list_cursor(const ApiRequest& request) {
    std::string text = trim(request.query("cursor"));
    if (text.empty()) return std::nullopt;
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec != std::errc() || end != text.data() + text.size()) throw HttpError(400, "cursor must be a whole number.");
    return id;
}

// The identity index refuses a second version with the same number, code and
// source file; the client gets that in its own words, not the database's.
template <typename Fn>
auto guard_identity(Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const store::DatabaseError& error) {
        std::string message = error.what();
        if (contains_ci(message, "unique") || contains_ci(message, "duplicate key"))
            throw HttpError(409,
                            "Another version of this purchase order has the same PO number, document code and "
                            "source file.");
        throw;
    }
}

const Json& required_object(const Json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) throw HttpError(400, std::string(name) + " is required.");
    return body_object(body, name);
}

// The client sends a (collection, season, style) triple as an object of just
// those three keys; the store takes it as a triple again, so that it reaches
// the worksheet rows as well as the line-sheet variants, as it does locally.
Json store_style_keys(const Json& keys) {
    Json out = Json::array();
    for (const auto& key : keys) {
        bool triple = key.is_object() && key.size() == 3 && key.contains("collection") && key.contains("season") &&
                      key.contains("style_code");
        out.push_back(triple ? Json::array({key["collection"], key["season"], key["style_code"]}) : key);
    }
    return out;
}

bool approves(const Json& status) { return normalize_workflow_status(status) == "approved"; }

// One imported or edited order stored as a new version; an approved one needs the approve right.
store::PurchaseOrderSaveResult store_order_version(const ApiRequest& request, const std::filesystem::path& db,
                                                   Record& order) {
    if (approves(order.value("status", Json()))) require_action(request, db, "action.purchase_order.approve");
    try {
        return guard_identity([&] { return store::store_purchase_order(db, order); });
    } catch (const store::PurchaseOrderVersionKept& kept) {
        throw HttpError(409, kept.what());
    }
}

}  // namespace

void register_order_routes(ApiRouter& router, const ServerOptions& options) {
    const auto db = options.db_path;

    // Pages by id, highest first, of at most `limit` rows and bounded bytes.
    // The page is written as text straight from the stored columns: building
    // records of it only to write them out again cost more than the query.
    router.get_raw("/api/orders", "/api/orders", Guard::Session, [db](ApiRequest& request, httplib::Response& res) {
        std::int64_t limit = list_limit(request);
        std::optional<std::int64_t> before = list_cursor(request);
        auto page = store::list_order_records_page_json(db, before, limit, LIST_PAGE_BYTES);
        // The reply is the page's text with its head put in front: a page is megabytes.
        std::string reply = std::move(page.items_json);
        reply.insert(0, "{\"items\":");
        reply += ",\"next_cursor\":";
        append_json_text(reply, page.next_after.is_null() ? Json() : Json(json_text(page.next_after)));
        reply += '}';
        res.status = 200;
        res.set_content(std::move(reply), "application/json; charset=utf-8");
    });
    router.get("/api/orders/{order_id}", R"(/api/orders/(\d+))", Guard::Session, [db](ApiRequest& request) {
        std::int64_t id = path_order_id(request);
        auto detail = store::get_order(db, id);
        if (!detail) throw order_not_found(id);
        return Json(*detail);
    });
    router.post("/api/orders/import", "/api/orders/import", Guard::Session, [db](ApiRequest& request) {
        // Imports, folder imports and the status edits all store a version through here.
        require_action(request, db,
                       {"action.purchase_order.import_pdf", "action.purchase_order.import_folder",
                        "action.purchase_order.edit_po"});
        Record order = required_object(request.body, "order");
        const store::PurchaseOrderSaveResult saved = store_order_version(request, db, order);
        return Json{{"ok", true},
                    {"order_id", saved.order_id},
                    {"duplicate", saved.duplicate},
                    {"po_number", order.value("po_number", Json(""))}};
    });
    // Imports of several files in one request: each order is stored as the
    // route above stores one, in order and in a transaction of its own, and
    // answers alone: its id and duplicate flag, or the status and detail it
    // would have been refused with.
    router.post("/api/orders/import-batch", "/api/orders/import-batch", Guard::Session, [db](ApiRequest& request) {
        require_action(request, db, {"action.purchase_order.import_pdf", "action.purchase_order.import_folder"});
        auto it = request.body.find("orders");
        if (it == request.body.end() || it->is_null()) throw HttpError(400, "orders is required.");
        if (!it->is_array()) throw HttpError(400, "orders must be a list.");
        if (it->size() > MAX_BATCH_RECORDS)
            throw HttpError(413, "A save may hold at most " + std::to_string(MAX_BATCH_RECORDS) + " records.");
        Json results = Json::array();
        results.get_ref<Json::array_t&>().reserve(it->size());
        for (Json& order : *it) {
            try {
                if (order.is_null()) throw HttpError(400, "order is required.");
                if (!order.is_object()) throw HttpError(400, "order must be an object.");
                require_record_size(order);
                const store::PurchaseOrderSaveResult saved = store_order_version(request, db, order);
                results.push_back(Json{{"order_id", saved.order_id}, {"duplicate", saved.duplicate}});
            } catch (const std::exception& error) {
                FailureAnswer answer = failure_answer(error);
                results.push_back(Json{{"status", answer.status}, {"detail", std::move(answer.detail)}});
            }
        }
        return Json{{"ok", true}, {"results", std::move(results)}};
    });
    // A whole version over the stored one, only while it is the one the
    // client read: the body carries the version's `updated_at` as read (409
    // without it, or when another write moved it on). Edits of fields go
    // through the patch below.
    router.post("/api/orders/{order_id}/update", R"(/api/orders/(\d+)/update)", Guard::Session,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.purchase_order.edit_po");
                    std::int64_t id = path_order_id(request);
                    Record order = required_object(request.body, "order");
                    if (approves(order.value("status", Json())))
                        require_action(request, db, "action.purchase_order.approve");
                    const std::string read_stamp = trim(json_text(request.body.value("updated_at", Json())));
                    if (read_stamp.empty())
                        throw HttpError(409,
                                        "A whole order is saved only with the updated_at it was read with. Reload the "
                                        "order and save again. Nothing was saved.");
                    auto saved = guard_identity(
                        [&] { return store::update_purchase_order_version_as_read(db, id, order, read_stamp); });
                    if (!saved) throw order_not_found(id);
                    return Json{{"ok", true}, {"order_id", *saved}};
                });
    // The status, active flag and header fields of a version as cells with
    // the values the editor read: only those fields are written, the rest of
    // the order stays as stored (a conflict is 409 naming the fields).
    router.post("/api/orders/{order_id}/patch", R"(/api/orders/(\d+)/patch)", Guard::Session,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.purchase_order.edit_po");
                    std::int64_t id = path_order_id(request);
                    RecordEdits edits;
                    try {
                        edits = record_cell_edits_from_json(nullptr, Json{{"cells", body_list(request.body, "cells")}});
                    } catch (const std::invalid_argument& error) {
                        throw HttpError(400, error.what());
                    }
                    for (const auto& cell : edits.cells)
                        if (cell.path == Json::array({"status"}) && approves(cell.value))
                            require_action(request, db, "action.purchase_order.approve");
                    auto detail = store::patch_purchase_order_version(db, id, edits);
                    if (!detail) throw order_not_found(id);
                    return Json{{"ok", true}, {"order_id", id}, {"order", *detail}};
                });
    router.post("/api/orders/{order_id}/source-file", R"(/api/orders/(\d+)/source-file)", Guard::Session,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.purchase_order.edit_po");
                    std::int64_t id = path_order_id(request);
                    std::string source = trim(json_text(request.body.value("source_pdf", Json())));
                    auto detail = guard_identity([&] { return store::update_purchase_order_source_pdf(db, id, source); });
                    if (!detail) throw order_not_found(id);
                    return Json{{"ok", true}, {"order", *detail}};
                });
    router.post("/api/orders/{order_id}/delete", R"(/api/orders/(\d+)/delete)", Guard::Session,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.purchase_order.delete_po");
                    std::int64_t id = path_order_id(request);
                    std::int64_t deleted = store::delete_purchase_order(db, id);
                    if (deleted <= 0) throw order_not_found(id);
                    return Json{{"ok", true}, {"deleted_count", deleted}};
                });

    router.get("/api/costing/imports", "/api/costing/imports", Guard::Session, [db](ApiRequest& request) {
        auto cursor = store::parse_costing_import_cursor(trim(request.query("cursor")));
        if (!cursor) throw HttpError(400, "cursor is not one this list gave.");
        return page_reply(store::get_costing_imports_page(db, *cursor, LIST_PAGE_BYTES, LIST_PAGE_ROWS));
    });
    router.post("/api/costing/imports", "/api/costing/imports", Guard::Session, [db](ApiRequest& request) {
        require_action(request, db, {"action.costing.import_pdf", "action.costing.import_folder"});
        const Json& costing = required_object(request.body, "costing");
        return Json{{"ok", true}, {"costing_import_id", store::save_costing_import(db, costing)}};
    });
    router.post("/api/costing/ws-imports", "/api/costing/ws-imports", Guard::Session, [db](ApiRequest& request) {
        require_action(request, db, "action.costing.import_ws");
        Record costing = required_object(request.body, "costing");
        // Approved rows, stored or sent, are the approver's: without that right
        // the import leaves the stored ones as they are and reports them skipped.
        bool may_approve = allows_action(request, db, {"action.costing.approve"});
        if (!may_approve && costing.contains("items") && costing["items"].is_array())
            for (const auto& row : costing["items"])
                if (row.is_object() && approves(row.value("status", Json()))) throw HttpError(403, "Permission denied.");
        std::int64_t id = store::save_costing_ws_import(db, costing, !may_approve);
        return Json{{"ok", true},
                    {"costing_import_id", id},
                    {"inserted_rows", costing.value("inserted_rows", Json(0))},
                    {"skipped_duplicate_rows", costing.value("skipped_duplicate_rows", Json(0))},
                    {"skipped_approved_rows", costing.value("skipped_approved_rows", Json(0))}};
    });
    router.post("/api/costing/ws-rows/update", "/api/costing/ws-rows/update", Guard::Session,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.costing.edit_row");
                    const Json& updates = body_object(request.body, "updates");
                    if (approves(updates.value("status", Json()))) require_action(request, db, "action.costing.approve");
                    std::int64_t changed = store::update_costing_ws_row(
                        db, json_text(request.body.value("source_workbook", Json())),
                        json_text(request.body.value("source_sheet", Json())),
                        request.body.value("source_row_number", Json(0)), updates);
                    return Json{{"ok", true}, {"affected_rows", changed}};
                });
    router.post("/api/costing/styles/delete", "/api/costing/styles/delete", Guard::Session,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.costing.delete_style");
                    const Json& keys = body_list(request.body, "style_keys");
                    store::delete_costing_styles(db, store_style_keys(keys));
                    return Json{{"ok", true}};
                });
}

}  // namespace moravel::server
