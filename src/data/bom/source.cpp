/*
 * Loads, saves and deletes BOM items, trying the server's BOM routes first. Each route call goes
 * through the restart helper, so in local mode a recoverable failure gets one restart and one more
 * try. If a 404 still remains, load, save and whole-item delete turn to the list kept under one
 * app setting, while other failures are logged and raised. Saves then run the follow-up steps
 * against the in-memory list the hooks supply. A save of single cells has no such second road.
 */
#include "data/bom/source.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/record_edits.h"
#include "core/text.h"
#include "data/entity_history.h"
#include "domain/bom/edits.h"
#include "domain/bom/record.h"
#include "net/operations_bom.h"
#include "net/server_api.h"
#include "net/server_operations.h"
#include "store/bom.h"

namespace moravel::data::bom {

namespace {

constexpr const char* BOM_ITEMS_SETTING = "bom_items";

void bom_log(const std::string& message) { append_debug_log("bom_debug.log", message, LogStamp::BracketedSpace); }

std::string flag_text(bool value) { return value ? "True" : "False"; }

// The in-place hook wins when both are set, which spares a copy of each row. With neither hook the
// items come back as they were.
BomItems with_color_codes(BomItems items, const BomSourceHooks& hooks) {
    if (hooks.fill_color_code_in_place)
        for (auto& item : items) hooks.fill_color_code_in_place(item);
    else if (hooks.fill_color_code)
        for (auto& item : items) item = hooks.fill_color_code(item);
    return items;
}


// A setting without a value reads as an empty list, but a failed fetch is raised, so callers can
// tell an empty list from one they could not read.
BomItems read_whole_list_copy(const DataContext& ctx) {
    auto value = net::fetch_app_setting(ctx.server_settings(), BOM_ITEMS_SETTING, Json::array());
    return normalize_bom_item_list(value ? *value : Json::array());
}

Json bom_list_json(const BomItems& items) {
    Json list = Json::array();
    for (const auto& item : items) list.push_back(item);
    return list;
}

std::string item_field(const Record& item, const char* key) { return record_trimmed(item, key); }

}  // namespace

bool is_bom_missing_endpoint_error(const std::exception& error) { return net::has_api_status(error, 404); }

bool is_bom_recoverable_source_error(const std::exception& error) {
    // A status error is judged by its code alone: a 409 or a 400 gives false here and never
    // reaches the test for a broken exchange. 404 counts as recoverable because a restarted local
    // server may answer on the route; if it does not, the callers' own 404 handling follows.
    if (const auto* status = dynamic_cast<const net::ApiStatusError*>(&error)) {
        int code = status->status();
        return code == 404 || code == 500 || code == 502 || code == 503 || code == 504;
    }
    // No answer, or an exchange that broke off (a reset, a time-out).
    return dynamic_cast<const net::ServerFailure*>(&error) != nullptr;
}

bool restart_local_bom_server_for_retry(const DataContext& ctx, const char* operation, const std::exception& error) {
    // False makes the restart helper rethrow the first error, so outside local mode a call is made
    // once.
    if (!ctx.is_local_data_mode() || !ctx.local_server()) return false;
    bom_log(std::string(operation) + " api recoverable restart local-server error=" + error.what());
    bool ready = ctx.local_server()->restart_local_server("refreshing local BOM API endpoints");
    bom_log(std::string(operation) + " restart result ready=" + flag_text(ready));
    return ready;
}

BomItems normalize_bom_item_list(const Json& payload) {
    BomItems items;
    if (!payload.is_array()) return items;
    // An object the store cannot normalise is kept as it came, so that writing the list back does
    // not lose it. Entries that are not objects are dropped.
    for (const auto& entry : payload)
        if (entry.is_object()) items.push_back(store::normalize_bom_item_row(entry).value_or(Record(entry)));
    return items;
}

BomItems load_bom_items_from_source(const DataContext& ctx, const BomSourceHooks& hooks) {
    ctx.record_server();
    bool local = ctx.is_local_data_mode();
    bom_log("load start mode=server local_mode=" + flag_text(local) +
            " api_base=" + record_trimmed(ctx.server_settings(), "api_base_url"));
    try {
        // Room for the computed fields and what a load adds: the item is
        // normalised where it stands, not copied into a larger row.
        constexpr std::size_t room = domain::bom::BOM_REQUIREMENT_FIELDS.size() + domain::bom::BOM_ROW_ADDED_FIELDS;
        BomItems items = with_bom_restart(ctx, "load", [&] { return net::fetch_bom_items(ctx.server_settings(), room); });
        bom_log("load api success count=" + std::to_string(items.size()));
        return with_color_codes(std::move(items), hooks);
    } catch (const std::exception& error) {
        // Only a 404 falls through to the whole-list copy. After a 500 or a time-out that copy
        // could pass for the current list, so the failure is raised instead.
        if (!is_bom_missing_endpoint_error(error)) {
            bom_log(std::string("load api error=") + error.what());
            throw;
        }
    }
    // A server without the BOM routes: its whole-list copy. (The local server is ours and has the routes.)
    BomItems copy = read_whole_list_copy(ctx);
    bom_log("load app-setting fallback count=" + std::to_string(copy.size()));
    return with_color_codes(std::move(copy), hooks);
}

namespace {
// The BOM routes write a save's audit row inside the save: the client's steps leave it out.
BomSourceHooks without_audit_row(BomSourceHooks hooks) {
    hooks.history = nullptr;
    return hooks;
}
}  // namespace

// Nothing is found when no list hook is set, the id is blank or no row has it, and an audit row
// written from that reads as a create. The rows' ids are trimmed for the comparison but `item_id`
// is not, so it must come in trimmed.
std::optional<Record> previous_bom_item(const BomSourceHooks& hooks, const std::string& item_id) {
    if (!hooks.in_memory_items || item_id.empty()) return std::nullopt;
    for (const auto& item : hooks.in_memory_items())
        if (item.is_object() && item_field(item, "item_id") == item_id) return item;
    return std::nullopt;
}

BomItems bom_items_with_saved(const BomSourceHooks& hooks, const Record& saved) {
    BomItems items = hooks.in_memory_items ? hooks.in_memory_items() : BomItems{};
    if (saved.empty()) return items;
    std::string id = item_field(saved, "item_id");
    bool replaced = false;
    // The loop does not stop at the first match: each row with this id is replaced, and the saved
    // item is appended only when none had it. Without a list hook the result is the saved item
    // alone.
    for (auto& item : items)
        if (item_field(item, "item_id") == id) {
            item = saved;
            replaced = true;
        }
    if (!replaced) items.push_back(saved);
    return items;
}

// Runs after the item is stored, so a failing consumption or price sync is logged as a warning and
// the next step still runs. `post_save` switches off all three steps, the audit row included;
// `consumption` and `price` each switch off their own step and leave the audit row alone.
void run_bom_post_save_steps(const Record& saved, const BomItems& all_items, const std::optional<Record>& previous,
                             const BomSourceHooks& hooks, const BomSaveDeferral& deferral, const std::string& path) {
    if (!deferral.post_save && !deferral.consumption && hooks.sync_consumption) {
        try {
            hooks.sync_consumption(all_items);
        } catch (const std::exception& error) {
            bom_log(path + " sync-consumption warning=" + error.what());
        }
    }
    if (!deferral.post_save && !deferral.price && hooks.sync_costing_prices) {
        try {
            int count = hooks.sync_costing_prices(saved);
            if (count) bom_log(path + " sync-costing-form-price count=" + std::to_string(count));
        } catch (const std::exception& error) {
            bom_log(path + " sync-costing-form-price warning=" + error.what());
        }
    }
    if (deferral.post_save || !hooks.history || saved.empty()) return;
    std::string label = item_field(saved, "item_code");
    if (label.empty()) label = item_field(saved, "item_name");
    // Whether a previous item was found decides both the action and the old value: without one the
    // row says "create" against null.
    hooks.history->record_entity_history("bom", item_field(saved, "item_id"), label, previous ? "update" : "create",
                                         previous ? Json(*previous) : Json(nullptr), saved,
                                         "Saved BOM item " + item_field(saved, "item_code"));
}

Record save_bom_item_to_source(const DataContext& ctx, const Json& row, const BomSourceHooks& hooks,
                               const BomSaveDeferral& deferral) {
    if (!row.is_object()) return Record::object();
    // Normalised and given its colour code before it is sent, so the routes and the whole-list
    // copy store the same form.
    Record record = store::normalize_bom_item_row(row).value_or(Record(row));
    if (hooks.fill_color_code) record = hooks.fill_color_code(record);
    std::string id = item_field(record, "item_id");
    // Looked up before the server call, so the audit row compares with the item as it was held
    // before this save.
    std::optional<Record> previous = previous_bom_item(hooks, id);
    auto finish = [&](const Record& saved, const BomItems& list, const std::string& path, const BomSourceHooks& steps) {
        run_bom_post_save_steps(saved, list, previous, steps, deferral, path);
        return saved;
    };
    ctx.record_server();
    bom_log("save start mode=server local_mode=" + flag_text(ctx.is_local_data_mode()) +
            " style=" + item_field(record, "style_code") + " item_code=" + item_field(record, "item_code"));
    try {
        Record saved = with_bom_restart(ctx, "save", [&] { return net::save_bom_item(ctx.server_settings(), record); });
        bom_log("save api success item_id=" + item_field(saved, "item_id") +
                " item_code=" + item_field(saved, "item_code"));
        // The steps work on the server's reply rather than on the record sent, so they see the
        // values as stored.
        return finish(saved, bom_items_with_saved(hooks, saved), "save api", without_audit_row(hooks));
    } catch (const std::exception& error) {
        if (!is_bom_missing_endpoint_error(error)) {
            bom_log(std::string("save api error=") + error.what());
            throw;
        }
    }
    // A server without the BOM routes: the whole-list copy, rewritten only
    // from a list that was read.
    BomItems items = load_bom_items_from_source(ctx, hooks);
    bool replaced = false;
    for (auto& item : items)
        if (item_field(item, "item_id") == id) {
            item = record;
            replaced = true;
        }
    if (!replaced) items.push_back(record);
    Json stored = net::save_app_setting(ctx.server_settings(), BOM_ITEMS_SETTING, bom_list_json(items));
    // The server's own version of the list is preferred. When the reply is not an array, the list
    // just sent stands in for it.
    BomItems returned = normalize_bom_item_list(stored.is_array() ? stored : bom_list_json(items));
    // Starts as the record sent, so a returned list without this id still gives the caller a row.
    Record result = record;
    for (const auto& item : returned)
        if (item_field(item, "item_id") == id) result = item;
    bom_log("save app-setting fallback item_id=" + id + " item_code=" + item_field(record, "item_code"));
    // The hooks go in whole here: this road does not pass through the BOM routes, so the client
    // writes the audit row.
    return finish(result, returned, "save app-setting", hooks);
}

bool delete_bom_item_from_source(const DataContext& ctx, const std::string& item_id, const BomSourceHooks& hooks) {
    std::string id = trim(item_id);
    if (id.empty()) return false;
    ctx.record_server();
    bom_log("delete start mode=server local_mode=" + flag_text(ctx.is_local_data_mode()) + " item_id=" + id);
    try {
        Record reply = with_bom_restart(ctx, "delete", [&] { return net::delete_bom_item(ctx.server_settings(), id); });
        // A reply without a numeric count is taken as 0, and the delete then reports false without
        // touching the whole-list copy.
        auto count_of = [](const Record& r) {
            auto it = r.find("deleted_count");
            return it != r.end() && it->is_number() ? it->get<long long>() : 0LL;
        };
        long long count = count_of(reply);
        bom_log("delete api success item_id=" + id + " deleted_count=" + std::to_string(count));
        if (count <= 0) return false;
        // The item is gone from the BOM routes by now, so it is taken out of the whole-list copy
        // too. A failure here is only logged: the delete itself has worked and still returns true.
        try {
            BomItems copy = read_whole_list_copy(ctx);
            BomItems kept;
            for (auto& item : copy)
                if (item_field(item, "item_id") != id) kept.push_back(std::move(item));
            // Written back only when a row was dropped. Moving rows into `kept` leaves the size of
            // `copy` as it was, so 5 rows against 5 kept means no write and 5 against 4 means one.
            if (!copy.empty() && kept.size() != copy.size()) {
                net::save_app_setting(ctx.server_settings(), BOM_ITEMS_SETTING, bom_list_json(kept));
                bom_log("delete app-setting mirror item_id=" + id);
            }
        } catch (const std::exception& error) {
            bom_log(std::string("delete app-setting mirror warning=") + error.what());
        }
        return true;
    } catch (const std::exception& error) {
        if (!is_bom_missing_endpoint_error(error)) {
            bom_log(std::string("delete api error=") + error.what());
            throw;
        }
    }
    BomItems items = load_bom_items_from_source(ctx, hooks);
    BomItems kept;
    for (auto& item : items)
        if (item_field(item, "item_id") != id) kept.push_back(std::move(item));
    net::save_app_setting(ctx.server_settings(), BOM_ITEMS_SETTING, bom_list_json(kept));
    bom_log("delete app-setting fallback item_id=" + id);
    // Moved-from rows still count in `items`, so the sizes show whether the id was there: 10 read
    // and 9 kept gives true.
    return kept.size() != items.size();
}

Record save_bom_item_edits_to_source(const data::DataContext& ctx, const Record& loaded, const Record& edited,
                                     const data::bom::BomSourceHooks& hooks,
                                     const data::bom::BomSaveDeferral& deferral) {
    return save_bom_item_cells_to_source(ctx, loaded, domain::bom::bom_item_cells(loaded, edited), hooks, deferral);
}

Record save_bom_item_cells_to_source(const data::DataContext& ctx, const Record& loaded, const Json& wire,
                                     const data::bom::BomSourceHooks& hooks,
                                     const data::bom::BomSaveDeferral& deferral) {
    std::string id = record_trimmed(loaded, "item_id");
    if (id.empty()) throw AppError("Item id is required.");
    // With no changed cells the call ends here: nothing is sent and no follow-up step runs.
    if (!wire.contains("cells") || wire["cells"].empty()) return loaded;
    // The item as the editor read it is the version this save replaces.
    std::optional<Record> previous = data::bom::previous_bom_item(hooks, id);
    if (!previous) previous = loaded;
    Record saved;
    std::string path;
    ctx.record_server();
    // A conflict (409) is not recoverable, so it goes to the caller at once without a restart or a
    // second try. There is no whole-list road for cells: a 404 that remains is raised like any
    // other failure.
    saved = with_bom_restart(ctx, "edits", [&] { return net::save_bom_item_edits(ctx.server_settings(), id, wire["cells"]); });
    path = "save api";
    data::bom::run_bom_post_save_steps(saved, data::bom::bom_items_with_saved(hooks, saved), previous,
                                       without_audit_row(hooks), deferral, path);
    return saved;
}

}  // namespace moravel::data::bom
