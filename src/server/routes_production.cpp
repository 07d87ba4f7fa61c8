// Production orders are built by each client from the purchase orders; what
// users store of them is an overlay per order, saved by cells with their
// bases, and the factory list, changed by entry. Each write checks its own right.
#include "core/ids.h"
#include "core/record_edits.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "core/whole_number.h"
#include "domain/production/liquidation_rules.h"
#include "domain/production/overlays.h"
#include "domain/production/record.h"
#include "domain/production/schedule_import.h"
#include "server/production_order_save.h"
#include "server/routes.h"
#include "store/app_settings.h"
#include "store/production.h"
#include "store/purchase_orders.h"
#include "store/sql_text.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <set>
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

// The orders a body lists, moved out of it (a route reads each list once):
// a save may name hundreds of orders.
std::vector<Record> production_body_records(Json& body, const char* name) {
    body_list(body, name);  // a list or nothing
    std::vector<Record> rows;
    auto list = body.find(name);
    if (list == body.end() || !list->is_array()) return rows;
    if (list->size() > MAX_BATCH_RECORDS) throw HttpError(413, "Too many orders in one save.");
    rows.reserve(list->size());
    for (auto& item : *list)
        if (item.is_object()) rows.push_back(std::move(item));
    return rows;
}

// The siblings sent as a table: {"same": {key: value}, "keys": [key], "rows":
// [[value of each key]]}, each row one order's identity.
std::vector<Record> production_sibling_table_records(const Json& table) {
    if (!table.is_object()) throw HttpError(400, "sibling_table must be an object.");
    const Json& same = body_object(table, "same");
    const Json& keys = body_list(table, "keys");
    const Json& rows = body_list(table, "rows");
    if (rows.size() > MAX_BATCH_RECORDS) throw HttpError(413, "Too many orders in one save.");
    for (const auto& key : keys)
        if (!key.is_string()) throw HttpError(400, "sibling_table keys must be texts.");
    std::vector<Record> records;
    records.reserve(rows.size());
    for (const auto& row : rows) {
        if (!row.is_array() || row.size() != keys.size())
            throw HttpError(400, "Each sibling_table row holds a value for each of its keys.");
        Record record = same.is_object() ? Record(same) : Record::object();
        for (std::size_t at = 0; at < keys.size(); ++at)
            if (!row[at].is_null() && !(row[at].is_string() && row[at].get_ref<const std::string&>().empty()))
                record[keys[at].get_ref<const std::string&>()] = row[at];
        records.push_back(std::move(record));
    }
    return records;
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

// A code another factory holds, compared trimmed and upper-cased under the
// list's lock: of two users adding one code at once, the second is refused.
void refuse_taken_factory_code(const std::vector<Record>& stored, const Json& change) {
    if (!change.is_object() || change.value("op", Json()) != "save") return;
    const Json& factory = change.value("factory", Json());
    if (!factory.is_object()) return;
    const std::string typed = trim(json_text(factory.value("factory_code", Json())));
    const std::string code = to_upper_ascii(typed);
    if (code.empty()) return;
    const std::string id = trim(json_text(factory.value("factory_id", Json())));
    for (const auto& row : stored) {
        if (!id.empty() && trim(json_text(row.value("factory_id", Json()))) == id) continue;
        if (to_upper_ascii(trim(json_text(row.value("factory_code", Json())))) == code)
            throw HttpError(409, "Factory Code '" + typed + "' already exists. Please use a different code.");
    }
}

production::ProductionFactoryChangeResult change_factories(const std::filesystem::path& db, const Json& change) {
    using production::PRODUCTION_FACTORY_RECORDS_SETTING;
    read_or_seed_factories(db);
    return store::with_transaction(db, store::Access::WriteRecords, [&](store::Connection& conn) {
        store::lock_keys(conn, "app_settings", {PRODUCTION_FACTORY_RECORDS_SETTING});
        auto stored = production::normalize_production_factory_rows(
            store::get_app_setting(conn, PRODUCTION_FACTORY_RECORDS_SETTING, Json::array()));
        refuse_taken_factory_code(stored, change);
        auto result = production::apply_production_factory_change(std::move(stored), change, now_local_text());
        if (result.changed)
            store::set_app_setting(conn, PRODUCTION_FACTORY_RECORDS_SETTING, factories_json(result.factories));
        return result;
    });
}

// Every named factory deleted in one transaction while each is as the list
// loaded it; one changed meanwhile refuses them all.
Json delete_factories(const std::filesystem::path& db, const Json& items) {
    using production::PRODUCTION_FACTORY_RECORDS_SETTING;
    if (!items.is_array() || items.empty()) throw HttpError(400, "items is required.");
    if (items.size() > MAX_BATCH_RECORDS) throw HttpError(413, "Too many factories in one delete.");
    read_or_seed_factories(db);
    return store::with_transaction(db, store::Access::WriteRecords, [&](store::Connection& conn) {
        store::lock_keys(conn, "app_settings", {PRODUCTION_FACTORY_RECORDS_SETTING});
        auto stored = production::normalize_production_factory_rows(
            store::get_app_setting(conn, PRODUCTION_FACTORY_RECORDS_SETTING, Json::array()));
        Json deleted = Json::array();
        bool changed = false;
        for (const auto& item : items) {
            if (!item.is_object()) throw HttpError(400, "Each deleted factory names its factory_id.");
            const std::string id = trim(json_text(item.value("factory_id", Json())));
            if (id.empty()) throw HttpError(400, "Each deleted factory names its factory_id.");
            auto result = production::apply_production_factory_change(
                std::move(stored), production::production_factory_delete_change(id, item.value("base", Json())),
                now_local_text());
            stored = std::move(result.factories);
            changed = changed || result.changed;
            deleted.push_back(id);
        }
        if (changed) store::set_app_setting(conn, PRODUCTION_FACTORY_RECORDS_SETTING, factories_json(stored));
        return Json{{"factories", factories_json(stored)}, {"deleted", deleted}};
    });
}

// A shipment schedule's matched orders: each with the fields the import sets,
// merged into the stored overlay in one transaction; batch totals derived here.
// With "reply": "unsent" each answered overlay leaves out what the request
// holds already (the fields it set, stored as sent, and the order's identity):
// the schedule texts make up most of an overlay, and the client has them.
Json import_schedule(const std::filesystem::path& db, Json& body) {
    std::vector<store::ProductionOverlayImport> imports;
    std::map<std::string, std::string> order_qty;
    const bool unsent = json_text(body.value("reply", Json())) == "unsent";
    // The items are taken out of the body, not copied: a schedule matches thousands of orders.
    body_list(body, "items");  // a list, or 400
    Json none = Json::array();
    Json& list = body.contains("items") && body["items"].is_array() ? body["items"] : none;
    if (list.size() > MAX_BATCH_RECORDS) throw HttpError(413, "Too many orders in one save.");
    imports.reserve(list.size());
    for (auto& item : list) {
        if (!item.is_object()) continue;
        store::ProductionOverlayImport one;
        one.record_id = trim(json_text(item.value("record_id", Json())));
        if (one.record_id.empty()) throw HttpError(400, "record_id is required.");
        if (item.contains("order")) {
            body_object(item, "order");  // an object of a record's size, or 400/413
            if (item["order"].is_object()) one.order = std::move(item["order"]);
        }
        if (auto changes = item.find("changes"); changes != item.end()) one.changes = std::move(*changes);
        // The schedule's order quantity counts only where the order has none.
        if (trim(json_text(one.order.value("order_qty", Json()))).empty())
            order_qty.emplace(one.record_id, trim(json_text(item.value("order_qty", Json()))));
        imports.push_back(std::move(one));
    }
    if (imports.empty()) throw HttpError(400, "items is required.");
    const auto& rules = production::production_overlay_rules();
    auto stored = store::import_production_overlay_texts(db, rules, imports, now_local_text());
    std::unordered_map<std::string, const store::ProductionOverlayImport*> sent;
    if (unsent)
        for (const auto& one : imports) sent.emplace(trim(one.record_id), &one);
    Json items = Json::array();
    items.get_ref<Json::array_t&>().reserve(stored.size());
    for (auto& texts : stored) {
        const std::string id = texts.front();  // the record id, first of the stored keys
        Record item;
        if (auto one = sent.find(id); one != sent.end())
            item = production::production_import_overlay_unsent(std::move(texts), one->second->changes, one->second->order);
        else
            item = store::production_overlay_of_texts(rules, std::move(texts));
        auto taken = order_qty.find(id);
        if (taken != order_qty.end() && !taken->second.empty()) item["order_qty"] = taken->second;
        items.push_back(std::move(item));
    }
    return Json{{"items", std::move(items)}};
}

// ---- the liquidation worksheet's save ----------------------------------------------------------

// How a conflict names the order it happened on.
std::string liquidation_order_name(const Record& order) {
    std::string name = trim(json_text(order.value("production_order", Json())));
    if (name.empty())
        name = trim(trim(json_text(order.value("style", Json()))) + " " + trim(json_text(order.value("po_number", Json()))));
    return name.empty() ? trim(json_text(order.value("record_id", Json()))) : name;
}

// The changed fields of every order of one liquidation window, stored in one
// transaction against the values the window opened with; each order's cartons
// derived here. The answer is what the save stored, not whole orders: each
// saved order's overlay as it stands at the end (a shared value a later order
// of the same save set included) and the other overlays the save gave shared
// values; the client lays them over the rows it holds. A conflict on any
// order names that order and its field, and nothing is stored.
Json save_liquidation(const std::filesystem::path& db, Json& body) {
    static const std::set<std::string> saved_keys = {"mr_pic", "actual_ex_fty", "factory", "ship_qty", "actual_cut_qty"};
    std::vector<store::ProductionOverlaySave> saves;
    std::vector<Record> siblings = production_body_records(body, "siblings");
    const Json& items_in = body_list(body, "items");
    if (items_in.size() > MAX_BATCH_RECORDS) throw HttpError(413, "Too many orders in one save.");
    const auto& shared_keys = production::PRODUCTION_STYLE_SEASON_SHARED_KEYS();
    // Read in place: whether any cell sets a value its style and season share.
    auto names_shared_key = [&](const Json& cell) {
        if (!cell.is_object()) return false;
        const auto path = cell.find("path");
        return path != cell.end() && path->is_array() && path->size() == 1 && (*path)[0].is_string() &&
               std::count(shared_keys.begin(), shared_keys.end(), (*path)[0].get_ref<const std::string&>()) > 0;
    };
    const bool sets_any_shared = std::any_of(items_in.begin(), items_in.end(), [&](const Json& item) {
        if (!item.is_object()) return false;
        const auto cells = item.find("cells");
        return cells != item.end() && cells->is_array() && std::any_of(cells->begin(), cells->end(), names_shared_key);
    });
    // The window's own orders are loaded orders of their style and season too:
    // a shared value one of them sets reaches the others (only such a save has siblings).
    for (const auto& item : items_in) {
        if (!sets_any_shared) break;
        if (!item.is_object()) continue;
        const auto given = item.find("order");  // read in place, not copied
        if (given == item.end() || !given->is_object()) continue;
        const Json& order = *given;
        // Its identity is all a save takes of a sibling.
        Record identity = Record{{"record_id", order.value("record_id", Json(""))}};
        for (const auto& key : production::PRODUCTION_OVERLAY_IDENTITY_KEYS())
            if (auto it = order.find(key); it != order.end()) identity[key] = *it;
        siblings.push_back(std::move(identity));
    }
    const std::string now = now_local_text();
    std::set<std::string> ids;
    // The identities are taken: each item's order and cells are moved out of the body.
    Json none = Json::array();
    for (auto& item : items_in.empty() ? none : body["items"]) {
        if (!item.is_object()) continue;
        store::ProductionOverlaySave save;
        save.record_id = trim(json_text(item.value("record_id", Json())));
        if (save.record_id.empty()) throw HttpError(400, "record_id is required.");
        if (!ids.insert(save.record_id).second) throw HttpError(400, "An order is named twice in one save.");
        if (!body_object(item, "order").empty()) save.order = std::move(item["order"]);
        Json wire = Json::object();
        if (!body_list(item, "cells").empty()) wire["cells"] = std::move(item["cells"]);
        save.edits = record_cell_edits_from_json(Json::object(), wire);
        if (save.edits.cells.empty()) continue;
        bool sets_shared = false;
        for (const auto& cell : save.edits.cells) {
            const Json& path = cell.path;
            if (!path.is_array() || path.size() != 1 || !path[0].is_string() || !saved_keys.count(path[0].get<std::string>()))
                throw HttpError(400, "A liquidation save changes only MR PIC, Actual Ex-Fty, Factory, Ship Qty and Actual Cut Qty.");
            sets_shared = sets_shared ||
                          std::count(shared_keys.begin(), shared_keys.end(), path[0].get_ref<const std::string&>()) > 0;
        }
        // Only a save that sets a shared value gives it to siblings.
        if (sets_shared) save.siblings = siblings;
        save.now = now;
        saves.push_back(std::move(save));
    }
    // With "reply": "changes" each saved order's overlay leaves out what the
    // request holds (its identity and the fields stored as sent).
    const bool changes = json_text(body.value("reply", Json())) == "changes";
    if (saves.empty()) return Json{{"items", Json::array()}, {"siblings", Json::array()}};
    std::vector<store::ProductionOverlaySaved> stored;
    std::string order_name;
    try {
        stored = store::save_production_overlays(
            db, production::production_overlay_rules(), saves,
            [&](const RecordEditConflict&, const store::ProductionOverlaySave& save) {
                order_name = liquidation_order_name(save.order);
            });
    } catch (const RecordEditConflict& conflict) {
        std::vector<EditConflict> named = conflict.conflicts();
        for (auto& one : named)
            if (!order_name.empty()) one.label = order_name + ": " + one.label;
        throw RecordEditConflict(std::move(named), conflict.stored());
    }
    // What each overlay is after the whole save: later writes replace earlier ones.
    std::map<std::string, Record*> last;
    for (auto& one : stored) {
        last[trim(json_text(one.overlay.value("record_id", Json())))] = &one.overlay;
        for (auto& sibling : one.siblings) last[trim(json_text(sibling.value("record_id", Json())))] = &sibling;
    }
    Json::array_t items;
    items.reserve(saves.size());
    for (const auto& save : saves) {
        auto found = last.find(save.record_id);
        if (found != last.end())
            items.push_back(changes ? production::production_liquidation_overlay_unsent(std::move(*found->second), save.edits)
                                    : std::move(*found->second));
        last.erase(save.record_id);
    }
    Json::array_t shared;
    shared.reserve(last.size());
    for (auto& [id, overlay] : last) shared.push_back(std::move(*overlay));
    Json::object_t answer;
    answer.reserve(3);
    answer.emplace_back("items", std::move(items));
    answer.emplace_back("siblings", std::move(shared));
    if (changes) answer.emplace_back("reply", "changes");
    return Json(std::move(answer));
}

// The lines of many purchase orders at once, by id: what a worksheet of
// several orders builds its rows from, in one read instead of one request
// per order. Only orders that exist answer; each as the order's own detail
// lists its lines.
Json purchase_order_lines(const std::filesystem::path& db, const Json& body) {
    const Json& given = body_list(body, "ids");
    if (given.size() > MAX_BATCH_RECORDS) throw HttpError(413, "Too many orders in one read.");
    std::vector<std::int64_t> ids;
    for (const auto& id : given) {
        std::optional<std::int64_t> number =
            id.is_number_integer() ? std::optional<std::int64_t>(id.get<std::int64_t>()) : parse_whole_number(id);
        if (!number || *number <= 0) throw HttpError(400, "ids must be whole numbers.");
        ids.push_back(*number);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    Json lines = Json::object();
    if (ids.empty()) return Json{{"items", std::move(lines)}};
    const std::string fields = store::column_list(store::PURCHASE_ORDER_ITEM_FIELDS);
    store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
        constexpr std::size_t CHUNK = 250;
        for (std::size_t start = 0; start < ids.size(); start += CHUNK) {
            const std::size_t end = std::min(ids.size(), start + CHUNK);
            store::Params chunk(ids.begin() + std::ptrdiff_t(start), ids.begin() + std::ptrdiff_t(end));
            const std::string marks = store::placeholders(chunk.size());
            for (const auto& row : conn.execute("SELECT id FROM purchase_orders WHERE id IN (" + marks + ")", chunk).fetchall())
                lines[json_text(row[0])] = Json::array();
            for (const auto& row : conn.execute("SELECT purchase_order_id AS line_order_id, " + fields +
                                                    " FROM purchase_order_items WHERE purchase_order_id IN (" + marks +
                                                    ") ORDER BY purchase_order_id, id",
                                                chunk)
                                       .fetchall()) {
                Record line = row.to_record();
                const std::string owner = json_text(line["line_order_id"]);
                line.erase("line_order_id");
                if (auto it = lines.find(owner); it != lines.end()) it->push_back(std::move(line));
            }
        }
    });
    return Json{{"items", std::move(lines)}};
}

Json production_order_save_answer_of(store::ProductionOverlaySaved saved, const Json& body) {
    // Every other order took the same values and stamp: a client that asks is
    // told them once, with the ids.
    if (json_text(body.value("siblings_answer", Json())) == "changes") {
        Json ids = Json::array();
        ids.get_ref<Json::array_t&>().reserve(saved.siblings.size());
        for (const auto& overlay : saved.siblings) ids.push_back(overlay.value("record_id", Json("")));
        Json changes{{"ids", std::move(ids)},
                     {"values", std::move(saved.shared)},
                     {"updated_at", saved.overlay.value("updated_at", Json(""))}};
        return Json{{"item", std::move(saved.overlay)}, {"sibling_changes", std::move(changes)}};
    }
    // Of the other orders only what the save changed: the shared values and the stamp.
    Json siblings = Json::array();
    siblings.get_ref<Json::array_t&>().reserve(saved.siblings.size());
    for (const auto& overlay : saved.siblings) {
        Json changed{{"record_id", overlay.value("record_id", Json(""))}};
        for (const auto& key : production::PRODUCTION_STYLE_SEASON_SHARED_KEYS())
            if (auto it = overlay.find(key); it != overlay.end()) changed[key] = *it;
        if (auto it = overlay.find("updated_at"); it != overlay.end()) changed["updated_at"] = *it;
        siblings.push_back(std::move(changed));
    }
    return Json{{"item", std::move(saved.overlay)}, {"siblings", std::move(siblings)}};
}

}  // namespace

store::ProductionOverlaySave production_order_save_of(Json& body) {
    store::ProductionOverlaySave save;
    save.record_id = trim(json_text(body.value("record_id", Json())));
    if (save.record_id.empty()) throw HttpError(400, "record_id is required.");
    if (body.contains("order")) save.order = body_object(body, "order");
    save.edits = record_cell_edits_from_json(Json::object(), Json{{"cells", body_list(body, "cells")}});
    save.siblings = production_body_records(body, "siblings");
    if (auto table = body.find("sibling_table"); table != body.end() && !table->is_null())
        for (auto& sibling : production_sibling_table_records(*table)) save.siblings.push_back(std::move(sibling));
    save.now = now_local_text();
    return save;
}

Json production_order_save_answer(store::ProductionOverlaySaved saved, const Json& body) {
    // A field stored as the client meant it (its text's digest as sent) does not travel back.
    Json as_sent = Json::array();
    if (auto digests = body.find("sent_digests"); digests != body.end() && digests->is_object())
        for (auto it = digests->begin(); it != digests->end(); ++it) {
            auto field = saved.overlay.find(it.key());
            if (field == saved.overlay.end() || !field->is_string() || !it.value().is_string() ||
                sha256_hex(field->get_ref<const std::string&>()) != it.value().get_ref<const std::string&>())
                continue;
            saved.overlay.erase(field);
            as_sent.push_back(it.key());
        }
    Json answer = production_order_save_answer_of(std::move(saved), body);
    if (!as_sent.empty()) answer["as_sent"] = std::move(as_sent);
    // The siblings' table was read (an older server stores the order alone).
    if (body.contains("sibling_table")) answer["siblings_read"] = true;
    return answer;
}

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
                        store::ProductionOverlaySave save = production_order_save_of(request.body);
                        auto saved = store::save_production_overlay(db, production::production_overlay_rules(), save);
                        return production_order_save_answer(std::move(saved), request.body);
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
    router.post("/api/production/factories/delete", "/api/production/factories/delete",
                Guard::SessionWithStatement, [db](ApiRequest& request) {
                    require_action(request, db, "action.production.factory_list");
                    return production_answer([&] { return delete_factories(db, body_list(request.body, "items")); });
                });
    router.post("/api/production/orders/import-schedule", "/api/production/orders/import-schedule",
                Guard::SessionWithStatement, [db](ApiRequest& request) {
                    require_action(request, db, "action.production.edit");
                    return production_answer([&] { return import_schedule(db, request.body); });
                });
    // The lines of the purchase orders a worksheet names, read as the order
    // detail reads them (which needs a session only), in one request.
    router.post("/api/production/orders/lines", "/api/production/orders/lines", Guard::Session,
                [db](ApiRequest& request) { return purchase_order_lines(db, request.body); });
    // Every order of one liquidation window at once: writes overlays, so it
    // needs the right to edit production orders.
    router.post("/api/production/liquidation/save", "/api/production/liquidation/save",
                Guard::SessionWithStatement, [db](ApiRequest& request) {
                    require_action(request, db, "action.production.edit");
                    return production_answer([&] { return save_liquidation(db, request.body); });
                });
}

}  // namespace moravel::server
