/*
 * Reads and saves BOM items through the server when one is configured, otherwise straight through
 * the local store. A server failure is first sorted into recoverable or not: an unrecoverable one
 * is rethrown, a recoverable one leads to one restart of the local server in local mode, then to
 * the whole list kept in an app setting. Loading has the local store as its last resort. Saving
 * ends with the hooks for consumption, prices and history, which are given the saved item and a
 * fresh list.
 */
#include "data/bom_source.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/text.h"
#include "data/entity_history.h"
#include "net/server_operations.h"
#include "store/bom.h"

namespace moravel::data {

namespace {

constexpr const char* BOM_ITEMS_SETTING = "bom_items";

// The marks searched for below are lower case, and one of them must stand at the very end of the
// text, so both case and outer blanks are removed here.
std::string lowered(const std::exception& error) { return to_lower_ascii(trim(error.what())); }

BomItems with_color_codes(BomItems items, const BomSourceHooks& hooks) {
    if (hooks.fill_color_code)
        for (auto& item : items) item = hooks.fill_color_code(item);
    return items;
}

BomItems local_items(const DataContext& ctx) { return store::list_bom_items(ctx.db_path()); }

// One restart of the local server in local mode; true when it is ready for a retry.
bool restart_for_retry(const DataContext& ctx) {
    // Only a server that this computer controls can be restarted; otherwise the caller goes
    // straight on to the whole-list copy.
    if (!ctx.is_local_data_mode() || !ctx.local_server()) return false;
    return ctx.local_server()->restart_local_server("refreshing local BOM API endpoints");
}

BomItems read_whole_list_copy(const DataContext& ctx) {
    auto value = net::fetch_app_setting(ctx.server_settings(), BOM_ITEMS_SETTING, Json::array());
    return normalize_bom_item_list(value ? *value : Json::array());
}

std::string item_field(const Record& item, const char* key) { return record_trimmed(item, key); }

// The order is consumption, then prices, then history. An exception from either of the first two
// is logged and swallowed, because the item is already stored and a failed follow-up must not make
// the save look failed.
void run_post_save_steps(const Record& saved, const BomItems& all_items, const std::optional<Record>& previous,
                         const BomSourceHooks& hooks, const BomSaveDeferral& deferral) {
    if (!deferral.post_save && !deferral.consumption && hooks.sync_consumption) {
        try {
            hooks.sync_consumption(all_items);
        } catch (const std::exception& error) {
            append_debug_log("bom_debug.log", std::string("save sync-consumption warning=") + error.what());
        }
    }
    if (!deferral.post_save && !deferral.price && hooks.sync_costing_prices) {
        try {
            hooks.sync_costing_prices(saved);
        } catch (const std::exception& error) {
            append_debug_log("bom_debug.log", std::string("save sync-costing-form-price warning=") + error.what());
        }
    }
    // An empty saved record means that the store refused the item or the reply held none, so no
    // history entry is written for it.
    if (deferral.post_save || !hooks.history || saved.empty()) return;
    std::string label = item_field(saved, "item_code");
    if (label.empty()) label = item_field(saved, "item_name");
    // The previous version decides the action: with one found the entry is an "update" holding
    // both states, without one it is a "create" with null as the old state.
    hooks.history->record_entity_history("bom", item_field(saved, "item_id"), label, previous ? "update" : "create",
                                         previous ? Json(*previous) : Json(nullptr), saved,
                                         "Saved BOM item " + item_field(saved, "item_code"));
}

}  // namespace

bool is_bom_missing_endpoint_error(const std::exception& error) {
    std::string text = lowered(error);
    // The last form counts only as a suffix of 13 characters: "GET /x: 404 Not Found" matches,
    // while "404 not found in cache" does not.
    return text.find("http 404") != std::string::npos || text.find("404: not found") != std::string::npos ||
           (text.size() >= 13 && text.compare(text.size() - 13, 13, "404 not found") == 0);
}

bool is_bom_recoverable_source_error(const std::exception& error) {
    if (is_bom_missing_endpoint_error(error)) return true;
    std::string text = lowered(error);
    // For example "HTTP 503" is recoverable, while "HTTP 401" matches no mark and reaches the
    // caller.
    for (const char* mark : {"http 500", "http 502", "http 503", "http 504", "internal server error", "bad gateway",
                             "service unavailable", "gateway timeout", "connection failed", "timed out"})
        if (text.find(mark) != std::string::npos) return true;
    return false;
}

BomItems normalize_bom_item_list(const Json& payload) {
    BomItems items;
    if (!payload.is_array()) return items;
    for (const auto& entry : payload)
        if (entry.is_object()) items.push_back(store::normalize_bom_item_row(entry).value_or(Record(entry)));
    return items;
}

BomItems load_bom_items_from_source(const DataContext& ctx, const BomSourceHooks& hooks) {
    if (!ctx.should_use_server_data_source()) return with_color_codes(local_items(ctx), hooks);
    ctx.ensure_local_server_running();
    try {
        return with_color_codes(net::fetch_bom_items(ctx.server_settings()), hooks);
    } catch (const std::exception& error) {
        if (!is_bom_recoverable_source_error(error)) throw;
    }
    if (restart_for_retry(ctx)) {
        try {
            return with_color_codes(net::fetch_bom_items(ctx.server_settings()), hooks);
        } catch (const std::exception& error) {
            if (!is_bom_recoverable_source_error(error)) throw;
        }
    }
    // An empty copy is treated like a missing one, so the local store answers instead.
    BomItems copy = read_whole_list_copy(ctx);
    if (!copy.empty()) return with_color_codes(copy, hooks);
    return with_color_codes(local_items(ctx), hooks);
}

Record save_bom_item_to_source(const DataContext& ctx, const Json& row, const BomSourceHooks& hooks,
                               const BomSaveDeferral& deferral) {
    if (!row.is_object()) return Record::object();
    Record record = store::normalize_bom_item_row(row).value_or(Record(row));
    if (hooks.fill_color_code) record = hooks.fill_color_code(record);
    // Looked up before anything is stored, so that the history can show the item as the
    // application held it before this save.
    std::optional<Record> previous;
    if (hooks.in_memory_items) {
        std::string id = item_field(record, "item_id");
        for (const auto& item : hooks.in_memory_items())
            if (item.is_object() && item_field(item, "item_id") == id) {
                previous = item;
                break;
            }
    }
    auto finish = [&](const Record& saved, const BomItems& list) {
        run_post_save_steps(saved, list, previous, hooks, deferral);
        return saved;
    };
    if (!ctx.should_use_server_data_source()) {
        auto stored = store::save_bom_item(ctx.db_path(), record);
        Record saved = stored ? *stored : Record::object();
        return finish(saved, load_bom_items_from_source(ctx, hooks));
    }
    ctx.ensure_local_server_running();
    // Settings are fetched on each call, so the attempt after a restart uses those in force then.
    auto post = [&] { return net::save_bom_item(ctx.server_settings(), record); };
    try {
        Record saved = post();
        return finish(saved, load_bom_items_from_source(ctx, hooks));
    } catch (const std::exception& error) {
        if (!is_bom_recoverable_source_error(error)) throw;
    }
    if (restart_for_retry(ctx)) {
        try {
            Record saved = post();
            return finish(saved, load_bom_items_from_source(ctx, hooks));
        } catch (const std::exception& error) {
            if (!is_bom_recoverable_source_error(error)) throw;
        }
    }
    // The whole-list copy, rewritten only from a list that was read.
    BomItems items = load_bom_items_from_source(ctx, hooks);
    std::string id = item_field(record, "item_id");
    bool replaced = false;
    for (auto& item : items)
        if (item_field(item, "item_id") == id) {
            item = record;
            replaced = true;
        }
    // With A and B in the list, saving B replaces it in place and saving C gives A, B, C.
    if (!replaced) items.push_back(record);
    Json list = Json::array();
    for (const auto& item : items) list.push_back(item);
    Json stored = net::save_app_setting(ctx.server_settings(), BOM_ITEMS_SETTING, list);
    // A reply that is not an array is replaced by the list just sent, so the steps after the save
    // still get a full list.
    BomItems returned = normalize_bom_item_list(stored.is_array() ? stored : list);
    // The record as sent is the answer unless the returned list holds its id; then the server's
    // version is returned.
    Record result = record;
    for (const auto& item : returned)
        if (item_field(item, "item_id") == id) result = item;
    return finish(result, returned);
}

}  // namespace moravel::data
