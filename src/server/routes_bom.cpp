// Routes of BOM items: the list, single saves and deletes, field edits merged
// with other users' edits, and batches of one origin stored in one transaction.
#include "core/change_summary.h"
#include "core/ids.h"
#include "core/json_text.h"
#include "core/key_places.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "domain/bom/color_library.h"
#include "domain/bom/color_library_store.h"
#include "domain/bom/edits.h"
#include "domain/bom/item_lists.h"
#include "domain/bom/generation.h"
#include "domain/bom/origins.h"
#include "domain/bom/record.h"
#include "domain/bom/suppliers.h"
#include "domain/costing/consumption_follow.h"
#include "domain/costing/form_cache.h"
#include "domain/costing/form_record.h"
#include "server/routes.h"
#include "server/rule_transactions.h"
#include "store/app_settings.h"
#include "store/bom.h"
#include "store/connection.h"
#include "store/costing_form_records.h"
#include "store/entity_history.h"

#include <httplib.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>

namespace moravel::server {

namespace {

namespace bom = domain::bom;

// Items are small rows: a page of them meets the byte cap well before this
// many, and each page fewer spares a request, a transaction and a look past its end.
constexpr std::size_t BOM_PAGE_ROWS = std::max<std::size_t>(LIST_PAGE_ROWS, 10000);

// The client commands that save an item one at a time; a save needs any one of them.
const std::initializer_list<std::string_view> BOM_ITEM_SAVES = {"action.bom.new", "action.bom.copy",
                                                                "action.bom.edit"};

// Storing "approved" needs the approval right; an item stored approved
// already, unchanged in status, does not. Judged against the item as stored
// inside the write, not as read before it.
store::BomItemCheck approval_right(const ApiRequest& request, const std::filesystem::path& db) {
    return [&request, db](const std::optional<Record>& stored, const Record& incoming) {
        auto approved = [](const Json& row) {
            return normalize_workflow_status(row.value("status", Json()), "draft") == "approved";
        };
        if (approved(incoming) && !(stored && approved(*stored))) require_action(request, db, "action.bom.approve");
    };
}

// Of the batches, only a bulk fabric import stores its "BULK" items approved
// without the approval right; everything else is judged as a single save.
store::BomItemCheck batch_approval_right(const ApiRequest& request, const std::filesystem::path& db,
                                         bom::BomOrigin origin) {
    store::BomItemCheck single = approval_right(request, db);
    return [single, origin](const std::optional<Record>& stored, const Record& incoming) {
        if (origin == bom::BomOrigin::BulkFabric &&
            record_trimmed(incoming, "bom_version") == bom::BULK_FABRIC_BOM_VERSION)
            return;
        single(stored, incoming);
    };
}

// The commands that write BOM items: each may record colours and sizes in the code libraries.
const std::initializer_list<std::string_view> BOM_LIBRARY_WRITES = {
    "action.bom.new",         "action.bom.copy",          "action.bom.edit",
    "action.bom.approve",     "action.bom.import_fds",    "action.bom.import_bulk_fabric",
    "action.bom.import_bulk_trims", "action.bom.generate_from_tech_pack"};

std::string required_item_id(const Json& body) {
    std::string id = trim(json_text(body.value("item_id", Json())));
    if (id.empty()) throw HttpError(400, "Item id is required.");
    return id;
}

Record session_actor(const ApiRequest& request) {
    return Record{{"email", request.user_email()},
                  {"display_name", request.user ? record_trimmed(*request.user, "display_name") : std::string()}};
}

// The saved price into the material lines of the item's code in the costing
// forms of its styles (of every style with a form when it names none).
store::CostingFormLineFieldsResult store_costing_prices_of_item(store::Connection& conn, const Record& saved) {
    Json fields = domain::costing::costing_price_fields_of_bom_item(saved);
    if (fields.empty()) return {};
    return store::set_costing_form_line_fields(
        conn, style_codes_of_list(json_text(saved.value("style_code", Json()))), {"material_lines"},
        Json{{"item_code", record_trimmed(saved, "item_code")}}, fields, domain::costing::_costing_form_now_text(),
        domain::costing::costing_form_record_shape());
}

// A single save's audit row, in the session's name, written inside the save's
// transaction: the item and its row are stored together or not at all. The
// rows written are answered beside the item. A client that sends them has the
// item's own lists ("lists", entry changes as the lists route takes them)
// stored in the same transaction, and the saved price put into the costing
// forms ("costing_prices": true) in a savepoint of it: a failed price step
// is answered, the item and lists stay stored.
struct ItemSave {
    Json rows = Json::array();
    std::optional<bom::BomItemListChanges> lists;
    std::optional<bom::BomItemListsStored> lists_stored;
    bool costing_prices = false;
    bool may_set_prices = false;
    store::CostingFormLineFieldsResult prices;
    std::string prices_error;

    ItemSave(const ApiRequest& request, const std::filesystem::path& db) {
        const Json& body = request.body;
        if (auto it = body.find("lists"); it != body.end() && !it->is_null()) {
            if (!it->is_object()) throw HttpError(400, "lists must be a map.");
            try {
                lists = bom::bom_item_list_changes_from_json(*it);
            } catch (const std::invalid_argument& error) {
                throw HttpError(400, error.what());
            }
        }
        costing_prices = body.value("costing_prices", Json(false)) == Json(true);
        // Read before the transaction: the forms take the price as the line-field route would.
        if (costing_prices) may_set_prices = allows_costing_line_fields(request, db);
    }

    store::BomItemWritten written(const ApiRequest& request, const std::filesystem::path& db) {
        store::prepare_entity_history(db);
        return [this, actor = session_actor(request)](store::Connection& conn, const std::optional<Record>& before,
                                                      const Record& saved) {
            store::BomUpsertOutcome outcome{"stored", saved, "", before};
            std::vector<Record> made = bom::bom_batch_audit_rows({outcome}, actor);
            store::append_entity_history_rows(conn, made);
            rows = Json::array();
            for (auto& row : made) rows.push_back(std::move(row));
            if (lists) {
                if (trim(lists->item_id) != record_trimmed(saved, "item_id"))
                    throw HttpError(400, "The lists belong to another item.");
                // A clash in a list undoes the item's save with it.
                lists_stored = store_bom_item_list_changes(conn, *lists);
            }
            if (costing_prices) {
                prices = {};
                prices_error = follow_up_in_savepoint(conn, "bom_item_costing_prices", [&] {
                    if (!may_set_prices) throw std::runtime_error("Permission denied.");
                    prices = store_costing_prices_of_item(conn, saved);
                });
                if (!prices_error.empty()) prices = {};
            }
        };
    }

    Json reply(const Record& saved) const {
        Json out{{"item", saved}, {"history", rows}};
        if (lists_stored) out["lists"] = bom::bom_item_lists_stored_json(*lists_stored);
        if (costing_prices)
            out["costing_prices"] = prices_error.empty()
                                        ? Json{{"changed_lines", prices.changed_lines}, {"changes", items_json(prices.changes)}}
                                        : Json{{"error", prices_error}};
        return out;
    }
};

// A field edit of one item; a conflict answers 409 with the fields that clash
// (the router's answer to every refused merge).
Json save_item_edits(ApiRequest& request, const std::filesystem::path& db) {
    require_action(request, db, BOM_ITEM_SAVES);
    std::string id = required_item_id(request.body);
    try {
        ItemSave steps(request, db);
        auto saved = store::save_bom_item_merged(
            db, id, [&](const std::optional<Record>& stored) { return bom::merge_bom_item_cells(stored, request.body); },
            approval_right(request, db), steps.written(request, db));
        if (!saved) throw HttpError(400, "BOM version, item code and item name are required.");
        return steps.reply(*saved);
    } catch (const store::BomItemCodeTaken& taken) {
        throw HttpError(409, taken.what());
    } catch (const std::invalid_argument& error) {
        throw HttpError(400, error.what());
    }
}

// One audit row per item a batch created or changed, in the session's name,
// as a single save records it; written in the batch's own transaction, so the
// items and their rows are stored together.
store::BomBatchWritten upsert_audit_rows(const ApiRequest& request, const std::filesystem::path& db) {
    store::prepare_entity_history(db);
    return [actor = session_actor(request)](store::Connection& conn, const std::vector<store::BomUpsertOutcome>& outcomes) {
        const auto rows = bom::bom_batch_audit_texts(outcomes, actor);
        if (!rows.empty()) store::append_entity_history_texts(conn, rows);
    };
}

// A value as dump_json writes it; an object's fields one by one, so that the
// strings of a batch's items skip the serializer's walk.
void append_reply_value(std::string& out, const Json& value) {
    if (!value.is_object()) return append_json_text(out, value);
    out += '{';
    bool first = true;
    for (const auto& [key, field] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_json_text(out, Json(key));
        out += ':';
        append_reply_value(out, field);
    }
    out += '}';
}

// {"items": [{"result", "item"[, "detail"]}, ...]}, written as text: a batch
// answers hundreds of whole items.
std::string upsert_batch_reply(const std::vector<store::BomUpsertOutcome>& outcomes) {
    std::string out;
    out.reserve(64 + outcomes.size() * 1536);
    out += "{\"items\":[";
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const auto& outcome = outcomes[i];
        out += i ? ",{\"result\":" : "{\"result\":";
        append_json_text(out, Json(outcome.result));
        out += ",\"item\":";
        append_reply_value(out, outcome.item);
        if (!outcome.detail.empty()) {
            out += ",\"detail\":";
            append_json_text(out, Json(outcome.detail));
        }
        out += '}';
    }
    out += "]}";
    return out;
}

// The compact form of the same reply, for a client that keeps the items it
// sent: each entry's "changed" holds only the fields of the answered item the
// sent one lacks or holds otherwise (ids, times, what the server normalised or
// kept), and "order" names the answered item's key order among "key_orders",
// so that the client rebuilds the whole item, key for key. With `blanks_left_out`
// (the "changes" reply) a field the sent item lacks and the server left blank
// is not answered either: the client takes it as blank, and an item of a few
// fields no longer comes back with every other field of the row.
std::string compact_upsert_batch_reply(const std::vector<store::BomUpsertOutcome>& outcomes, const Json& sent,
                                       bool blanks_left_out) {
    std::vector<std::vector<std::string_view>> orders;
    std::deque<KeyPlaces> places;  // per order
    std::vector<const Json*> before_at;
    std::string out;
    out.reserve(64 + outcomes.size() * 256);
    out += "{\"items\":[";
    std::vector<std::string_view> keys;
    std::size_t last_order = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const auto& outcome = outcomes[i];
        out += i ? ",{\"result\":" : "{\"result\":";
        append_json_text(out, Json(outcome.result));
        if (outcome.item.is_object() && !outcome.item.empty()) {
            static const Json::object_t no_fields;
            const Json* given = i < sent.size() ? &sent[i] : nullptr;
            const Json::object_t& given_fields =
                given && given->is_object() ? given->get_ref<const Json::object_t&>() : no_fields;
            const auto& fields = outcome.item.get_ref<const Json::object_t&>();
            keys.clear();
            for (const auto& field : fields) keys.push_back(field.first);
            // A batch's items share one order as a rule: the last one is tried first.
            std::size_t order = last_order;
            if (order >= orders.size() || orders[order] != keys) {
                order = 0;
                while (order < orders.size() && orders[order] != keys) ++order;
                if (order == orders.size()) {
                    orders.push_back(keys);
                    places.emplace_back(orders.back());
                }
            }
            last_order = order;
            places[order].place(given_fields, before_at);
            out += ",\"changed\":{";
            bool first = true;
            std::size_t k = 0;
            for (const auto& [key, field] : fields) {
                const Json* before = before_at[k++];
                if (before ? *before == field
                           : blanks_left_out && field.is_string() && field.get_ref<const std::string&>().empty())
                    continue;
                if (!first) out += ',';
                first = false;
                append_json_text(out, Json(key));
                out += ':';
                append_reply_value(out, field);
            }
            out += '}';
            out += ",\"order\":" + std::to_string(order);
        }
        if (!outcome.detail.empty()) {
            out += ",\"detail\":";
            append_json_text(out, Json(outcome.detail));
        }
        out += '}';
    }
    out += "],\"key_orders\":[";
    for (std::size_t o = 0; o < orders.size(); ++o) {
        out += o ? ",[" : "[";
        for (std::size_t k = 0; k < orders[o].size(); ++k) {
            if (k) out += ',';
            append_json_text(out, Json(std::string(orders[o][k])));
        }
        out += ']';
    }
    out += "]}";
    return out;
}

std::string upsert_batch(ApiRequest& request, const std::filesystem::path& db) {
    auto origin = bom::bom_origin_from_text(json_text(request.body.value("origin", Json())));
    if (!origin) throw HttpError(400, "origin must be one of tech_pack, fds, bulk_fabric, bulk_trims.");
    const Json& items = required_list(request.body, "items");
    require_action(request, db, bom::bom_origin_action(*origin));
    store::BomBatchRules rules;
    try {
        rules = bom::bom_batch_rules(*origin, request.body.value("options", Json::object()));
    } catch (const std::invalid_argument& error) {
        throw HttpError(400, error.what());
    }
    auto outcomes = store::upsert_bom_items(db, items, rules, batch_approval_right(request, db, *origin),
                                            upsert_audit_rows(request, db));
    const std::string reply = json_text(request.body.value("reply", Json()));
    if (reply == "compact" || reply == "changes") return compact_upsert_batch_reply(outcomes, items, reply == "changes");
    return upsert_batch_reply(outcomes);
}

}  // namespace

constexpr std::size_t BOM_ITEMS_BY_CODES_LIMIT = 2000;

void register_bom_routes(ApiRouter& router, const ServerOptions& options) {
    const auto db = options.db_path;
    // The items of a few codes (a production order's materials): one query
    // instead of the whole list.
    router.post("/api/bom/items/by-codes", "/api/bom/items/by-codes", Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    const Json& list = required_list(request.body, "codes");
                    if (list.size() > BOM_ITEMS_BY_CODES_LIMIT) throw HttpError(400, "Too many item codes.");
                    std::vector<std::string> codes;
                    for (const auto& code : list)
                        if (code.is_string()) codes.push_back(code.get<std::string>());
                    Json reply = Json::object();
                    // Room for every key up front: a key added later would copy the
                    // items whole (the map's pairs hold const keys, so they are copied, not moved).
                    reply.get_ref<Json::object_t&>().reserve(4);
                    Json& items = reply["items"] = Json::array();
                    for (auto& item : store::list_bom_items_by_codes(db, codes)) items.push_back(std::move(item));
                    // With the colour sub-code lists of the asked items (each one's
                    // own setting, and the older whole store's entries) and, when
                    // asked, the colour-code library: one read of their settings.
                    const Json wanted = request.body.value("color_sub_codes_of", Json::array());
                    const bool library = request.body.value("color_code_library", Json(false)) == Json(true);
                    const bool sub_codes = wanted.is_array() && !wanted.empty();
                    if (sub_codes || library) {
                        std::map<std::string, std::string> key_of_id;
                        store::Params keys;
                        if (sub_codes) {
                            for (const auto& item : items) {
                                const std::string id = json_text(item.value("item_id", Json()));
                                const std::string code = to_upper_ascii(trim(json_text(item.value("item_code", Json()))));
                                if (id.empty() || std::find(wanted.begin(), wanted.end(), Json(code)) == wanted.end())
                                    continue;
                                key_of_id[id] = domain::bom::bom_item_color_sub_codes_key(id);
                                keys.push_back(key_of_id[id]);
                            }
                            keys.push_back(std::string(domain::bom::BOM_ITEM_COLOR_SUB_CODES_SETTING));
                        }
                        if (library) keys.push_back(std::string(domain::bom::COLOR_CODE_LIBRARY_SETTING));
                        std::string marks;
                        for (std::size_t i = 0; i < keys.size(); ++i) marks += i ? ", ?" : "?";
                        std::map<std::string, Json> stored;
                        store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
                            for (const auto& row : conn.execute("SELECT setting_key, value_json FROM app_settings "
                                                                "WHERE setting_key IN (" + marks + ")",
                                                                keys)
                                                       .fetchall()) {
                                const Json& text = row[1];
                                if (!text.is_string()) continue;
                                Json value = Json::parse(text.get<std::string>(), nullptr, false);
                                if (!value.is_discarded()) stored[json_text(row[0])] = std::move(value);
                            }
                        });
                        auto value_of = [&](const std::string& key, const Json& fallback) {
                            auto it = stored.find(key);
                            return it == stored.end() ? fallback : std::move(it->second);
                        };
                        if (sub_codes) {
                            Json own = Json::object();
                            for (const auto& [id, key] : key_of_id) own[id] = value_of(key, Json());
                            reply["color_sub_codes"] = std::move(own);
                            reply["color_sub_codes_store"] =
                                value_of(domain::bom::BOM_ITEM_COLOR_SUB_CODES_SETTING, Json::object());
                        }
                        if (library) reply["color_code_library"] = value_of(domain::bom::COLOR_CODE_LIBRARY_SETTING, Json::object());
                    }
                    return reply;
                });
    // Pages by item id. The page is written as text straight from the stored
    // columns: building records of it only to write them out again cost more
    // than the query.
    router.get_raw("/api/bom/items", "/api/bom/items", Guard::SessionWithStatement,
                   [db](ApiRequest& request, httplib::Response& res) {
                       std::string reply = "{\"items\":";
                       Json next = store::append_bom_items_page_text(db, page_cursor_text(request), LIST_PAGE_BYTES,
                                                                     BOM_PAGE_ROWS, reply);
                       reply += ",\"next_cursor\":";
                       append_json_text(reply, next.is_null() ? Json() : Json(json_text(next)));
                       reply += '}';
                       res.status = 200;
                       // Moved in, not copied by set_content.
                       res.body = std::move(reply);
                       res.set_header("Content-Type", "application/json; charset=utf-8");
                   });
    router.post("/api/bom/item", "/api/bom/item", Guard::SessionWithStatement, [db](ApiRequest& request) {
        const Json& item = body_object(request.body, "item");
        require_action(request, db, BOM_ITEM_SAVES);
        try {
            ItemSave steps(request, db);
            auto saved = store::save_bom_item(db, item, approval_right(request, db), steps.written(request, db));
            if (!saved) throw HttpError(400, "Style code, item code and item name are required.");
            return steps.reply(*saved);
        } catch (const store::BomItemCodeTaken& taken) {
            throw HttpError(409, taken.what());
        }
    });
    router.post("/api/bom/item/edits", "/api/bom/item/edits", Guard::SessionWithStatement,
                [db](ApiRequest& request) { return save_item_edits(request, db); });
    router.post_raw("/api/bom/items/upsert", "/api/bom/items/upsert", Guard::SessionWithStatement,
                    [db](ApiRequest& request, httplib::Response& res) {
                        res.status = 200;
                        res.body = upsert_batch(request, db);
                        res.set_header("Content-Type", "application/json; charset=utf-8");
                    });
    // The colour and size code libraries change by entry; every signed-in user
    // may run the learning, which only adds what approved orders hold.
    router.post("/api/bom/code-libraries/changes", "/api/bom/code-libraries/changes", Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    require_action(request, db, BOM_LIBRARY_WRITES);
                    try {
                        return bom::bom_code_libraries_json(server::store_bom_code_library_changes(db, request.body));
                    } catch (const std::invalid_argument& error) {
                        throw HttpError(400, error.what());
                    }
                });
    router.post("/api/bom/code-libraries/learn", "/api/bom/code-libraries/learn", Guard::SessionWithStatement,
                [db](ApiRequest&) {
                    bom::BomCodeLibraryLearnt learnt = server::learn_bom_code_libraries_in_store(db);
                    Json reply = bom::bom_code_library_learning_json(learnt.counts);
                    reply.update(bom::bom_code_libraries_json(learnt.state));
                    return reply;
                });
    // The supplier list changes by entry: adding, editing and deleting each
    // need their own right.
    router.post("/api/bom/suppliers/changes", "/api/bom/suppliers/changes", Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    require_action(request, db, bom::supplier_change_action(request.body));
                    try {
                        return bom::supplier_change_json(server::store_supplier_change(db, request.body));
                    } catch (const std::invalid_argument& error) {
                        throw HttpError(400, error.what());
                    }
                });
    router.post("/api/bom/item/delete", "/api/bom/item/delete", Guard::SessionWithStatement, [db](ApiRequest& request) {
        require_action(request, db, "action.bom.delete");
        std::string id = required_item_id(request.body);
        return Json{{"ok", true}, {"deleted_count", store::delete_bom_item(db, id)}};
    });
}

}  // namespace moravel::server
