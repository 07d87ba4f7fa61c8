#pragma once
// BOM items through the server or the local store: the server's failures
// that a restart or the whole-list copy in the app setting "bom_items" can
// bridge, and the steps after a save (consumption, prices, audit row).
#include "core/record.h"
#include "data/context.h"

#include <functional>
#include <string>
#include <vector>

namespace moravel::data {

class EntityHistory;
using BomItems = std::vector<Record>;

bool is_bom_missing_endpoint_error(const std::exception& error);
bool is_bom_recoverable_source_error(const std::exception& error);

// What the BOM store needs of the application; every member may be empty.
struct BomSourceHooks {
    std::function<BomItems()> in_memory_items;          // the loaded list, for the previous version
    std::function<Record(const Record&)> fill_color_code;  // the colour code library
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
BomItems load_bom_items_from_source(const DataContext& ctx, const BomSourceHooks& hooks = {});
// The stored item; an empty map when `row` is not a map, the local store
// refuses it or the server's reply holds no item.
Record save_bom_item_to_source(const DataContext& ctx, const Json& row, const BomSourceHooks& hooks = {},
                               const BomSaveDeferral& deferral = {});

}  // namespace moravel::data
