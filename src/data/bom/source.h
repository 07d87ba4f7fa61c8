#pragma once
// BOM items through the server (the local server in local mode): the server's failures a
// restart of the local server can bridge, the whole-list copy in the app
// setting "bom_items" for a server without the BOM routes, the steps after
// a save (consumption, prices, audit row), and a BOM item editor's save: the
// fields the user changed, each with the value the editor loaded, merged into
// the stored item.
#include "core/record.h"
#include "data/context.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace moravel::data {
class EntityHistory;
}

namespace moravel::data::bom {

using BomItems = std::vector<Record>;

// The server answered that the BOM routes are missing (404).
bool is_bom_missing_endpoint_error(const std::exception& error);
// A missing route, a 500/502/503/504, no answer or a broken exchange: a restart
// of the local server may help.
bool is_bom_recoverable_source_error(const std::exception& error);

// One restart of the local server in local mode after `error`; true when it is ready for a retry.
bool restart_local_bom_server_for_retry(const DataContext& ctx, const char* operation, const std::exception& error);
// Runs a server call; on a recoverable failure, local mode restarts the local
// server once and calls again. The failure that remains is rethrown.
template <class Fn>
auto with_bom_restart(const DataContext& ctx, const char* operation, Fn&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::exception& error) {
        if (!is_bom_recoverable_source_error(error) || !restart_local_bom_server_for_retry(ctx, operation, error)) throw;
    }
    return call();
}

// What the BOM store needs of the application; every member may be empty.
struct BomSourceHooks {
    std::function<BomItems()> in_memory_items;              // the loaded list (a copy)
    std::function<Record(const Record&)> fill_color_code;   // the colour code library
    std::function<void(Record&)> fill_color_code_in_place;  // the same in the row itself (used first when set)
    std::function<void(const BomItems&)> sync_consumption;  // tech-pack consumption follows approval
    std::function<int(const Record&)> sync_costing_prices;  // prices into the costing forms
    EntityHistory* history = nullptr;
};

// Flags a caller sets around its own save.
struct BomSaveDeferral {
    bool post_save = false;    // skip every step after the save
    bool consumption = false;  // skip the consumption step only
    bool price = false;        // skip the costing-form price step
};

BomItems normalize_bom_item_list(const Json& payload);
// Online, a failed load is a failed load: only a server without the BOM routes
// is read through the whole-list copy, and only local mode reads the store an
// older local server shares when that copy is empty.
BomItems load_bom_items_from_source(const DataContext& ctx, const BomSourceHooks& hooks = {});
// The stored item; an empty map when `row` is not a map or the server's reply
// holds no item (a refusal is raised). The caller puts the result
// in place of its row; nothing else is reloaded.
Record save_bom_item_to_source(const DataContext& ctx, const Json& row, const BomSourceHooks& hooks = {},
                               const BomSaveDeferral& deferral = {});
// True when an item was deleted.
bool delete_bom_item_from_source(const DataContext& ctx, const std::string& item_id, const BomSourceHooks& hooks = {});

// The steps after a save, each failure logged: consumption over `all_items`,
// the costing-form prices, the audit row against `previous` (where
// `hooks.history` is set: the BOM routes write a save's audit row inside the
// save, so the saves through them leave it out).
void run_bom_post_save_steps(const Record& saved, const BomItems& all_items, const std::optional<Record>& previous,
                             const BomSourceHooks& hooks, const BomSaveDeferral& deferral, const std::string& path);
// The in-memory item of the id (a copy), for the audit row.
std::optional<Record> previous_bom_item(const BomSourceHooks& hooks, const std::string& item_id);
// The in-memory list with `saved` in place of its row (appended when new).
BomItems bom_items_with_saved(const BomSourceHooks& hooks, const Record& saved);

// The stored item. A field another user changed meanwhile throws
// net::ApiStatusError 409 naming the fields (net::edit_conflicts_of), from the
// server, and stores nothing; `loaded` is returned as it is when
// nothing changed.
Record save_bom_item_edits_to_source(const data::DataContext& ctx, const Record& loaded, const Record& edited,
                                     const data::bom::BomSourceHooks& hooks = {},
                                     const data::bom::BomSaveDeferral& deferral = {});
// The same for cells made already ({"cells": [...]}, each with the value `loaded` held).
Record save_bom_item_cells_to_source(const data::DataContext& ctx, const Record& loaded, const Json& wire,
                                     const data::bom::BomSourceHooks& hooks = {},
                                     const data::bom::BomSaveDeferral& deferral = {});

}  // namespace moravel::data::bom
