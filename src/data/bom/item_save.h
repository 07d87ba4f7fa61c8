#pragma once
// What of item save reads or writes the data source.
#include "core/record.h"
#include "core/record_edits.h"
#include "data/bom/item_list_store.h"
#include "data/bom/source.h"
#include "data/context.h"
#include "domain/bom/item_lists.h"
#include "domain/bom/item_save.h"

#include <functional>
#include <string>
#include <vector>

namespace moravel::domain::bom {

// What a save sends and what it has already stored.
struct BomItemSaveJob {
    BomItemEditorMode mode = BomItemEditorMode::Edit;
    Record loaded;  // the item as opened (the bases of its fields)
    Record record;  // the item to store
    std::vector<BomColorSubCodeRow> colors;
    std::vector<BomItemConsumptionRow> consumption;
    // What the store held for the item's lists when they were loaded (or last stored).
    std::vector<BomColorSubCodeRow> stored_colors;
    std::vector<BomItemConsumptionRow> stored_consumption;
    bool consumption_changed = false;  // against the rows collected at opening
    bool library_done = false;
    bool defer_price_sync = false;  // the saved price stays out of the costing forms
    // Records the colours in the colour code library; gives the entries changed.
    std::function<int(const data::DataContext&, const std::vector<BomColorSubCodeRow>&)> record_library;
};

// Runs on a worker: library, lists, item. The first failure ends the run
// with its text and the steps stored before it.
BomItemSaveOutcome run_bom_item_save(const data::DataContext& ctx, BomItemListStore& lists, const BomItemSaveJob& job,
                                     const data::BomSourceHooks& hooks = {});

}  // namespace moravel::domain::bom
