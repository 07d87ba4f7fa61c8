// Production orders are built by each client from the purchase orders; what
// users store of them is an overlay per order, saved by cells with their
// bases, and the factory list, changed by entry. Each write checks its own right.
#include "core/record_edits.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "domain/production/overlays.h"
#include "server/routes.h"
#include "store/app_settings.h"
#include "store/production.h"

#include <stdexcept>

namespace moravel::server {

namespace {

namespace production = domain::production;

void require_production_module(const ApiRequest& request, const std::filesystem::path& db) {
    require_action(request, db, "module.production");
}

template <class Fn>
Json production_answer(Fn&& fn) {
    try {
        return fn();
    } catch (const std::invalid_argument& error) {
        throw HttpError(400, error.what());
    }
}

std::vector<Record> production_body_records(const Json& body, const char* name) {
    std::vector<Record> rows;
    const Json& list = body_list(body, name);
    if (list.size() > MAX_BATCH_RECORDS) throw HttpError(413, "Too many orders in one save.");
    for (const auto& item : list)
        if (item.is_object()) rows.push_back(item);
    return rows;
}

Json factories_json(const std::vector<Record>& rows) {
    Json list = Json::array();
    for (const auto& row : rows) list.push_back(row);
    return list;
}

// The stored factory list; an empty store receives the demo factories once,
// under the list's lock, so that two first readers see the same three.
std::vector<Record> read_or_seed_factories(const std::filesystem::path& db) {
    using production::PRODUCTION_FACTORY_RECORDS_SETTING;
    auto stored = production::normalize_production_factory_rows(
        store::get_app_setting(db, PRODUCTION_FACTORY_RECORDS_SETTING, Json::array()));
    if (!stored.empty()) return stored;
    return store::with_transaction(db, store::Access::WriteRecords, [&](store::Connection& conn) {
        store::lock_keys(conn, "app_settings", {PRODUCTION_FACTORY_RECORDS_SETTING});
        auto again = production::normalize_production_factory_rows(
            store::get_app_setting(conn, PRODUCTION_FACTORY_RECORDS_SETTING, Json::array()));
        if (!again.empty()) return again;
        auto demo = production::production_demo_factory_rows();
        store::set_app_setting(conn, PRODUCTION_FACTORY_RECORDS_SETTING, factories_json(demo));
        return demo;
    });
}

production::ProductionFactoryChangeResult change_factories(const std::filesystem::path& db, const Json& change) {
    using production::PRODUCTION_FACTORY_RECORDS_SETTING;
    read_or_seed_factories(db);
    return store::with_transaction(db, store::Access::WriteRecords, [&](store::Connection& conn) {
        store::lock_keys(conn, "app_settings", {PRODUCTION_FACTORY_RECORDS_SETTING});
        auto stored = production::normalize_production_factory_rows(
            store::get_app_setting(conn, PRODUCTION_FACTORY_RECORDS_SETTING, Json::array()));
        auto result = production::apply_production_factory_change(std::move(stored), change, now_local_text());
        if (result.changed)
            store::set_app_setting(conn, PRODUCTION_FACTORY_RECORDS_SETTING, factories_json(result.factories));
        return result;
    });
}

}  // namespace

void register_production_routes(ApiRouter& router, const ServerOptions& options) {
    const auto db = options.db_path;

    router.get("/api/production/overlays", "/api/production/overlays", Guard::SessionWithStatement,
               [db](ApiRequest& request) {
                   require_production_module(request, db);
                   return page_reply(store::list_production_overlays_page(
                       db, production::production_overlay_rules(), page_cursor_text(request), LIST_PAGE_BYTES,
                       LIST_PAGE_ROWS));
               });
    // One order's changed fields as cells; the shared values they set go to
    // every order of its style and season in the same transaction.
    router.post("/api/production/order/save", "/api/production/order/save", Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.production.edit");
                    return production_answer([&] {
                        store::ProductionOverlaySave save;
                        save.record_id = trim(json_text(request.body.value("record_id", Json())));
                        if (save.record_id.empty()) throw HttpError(400, "record_id is required.");
                        if (request.body.contains("order")) save.order = body_object(request.body, "order");
                        save.edits = record_cell_edits_from_json(Json::object(),
                                                                 Json{{"cells", body_list(request.body, "cells")}});
                        save.siblings = production_body_records(request.body, "siblings");
                        save.now = now_local_text();
                        auto saved = store::save_production_overlay(db, production::production_overlay_rules(), save);
                        return Json{{"item", saved.overlay}, {"siblings", items_json(saved.siblings)}};
                    });
                });
    router.post("/api/production/orders/delete", "/api/production/orders/delete", Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.production.delete");
                    std::vector<store::ProductionOverlayDelete> items;
                    for (const auto& item : production_body_records(request.body, "items"))
                        items.push_back({trim(json_text(item.value("record_id", Json()))),
                                         trim(json_text(item.value("updated_at", Json())))});
                    auto removed = store::delete_production_overlays(db, production::production_overlay_rules(), items);
                    Json ids = Json::array();
                    for (const auto& id : removed) ids.push_back(id);
                    return Json{{"deleted", ids}};
                });

    router.get("/api/production/factories", "/api/production/factories", Guard::SessionWithStatement,
               [db](ApiRequest& request) {
                   require_production_module(request, db);
                   return Json{{"items", factories_json(read_or_seed_factories(db))}};
               });
    router.post("/api/production/factories/changes", "/api/production/factories/changes",
                Guard::SessionWithStatement, [db](ApiRequest& request) {
                    require_action(request, db, "action.production.factory_list");
                    return production_answer([&] {
                        return production::production_factory_change_json(change_factories(db, request.body));
                    });
                });
}

}  // namespace moravel::server
