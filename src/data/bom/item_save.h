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

namespace moravel::data::bom {

using Records = std::vector<Record>;

// What a save sends and what it has already stored.
struct BomItemSaveJob {
    domain::bom::BomItemEditorMode mode = domain::bom::BomItemEditorMode::Edit;
    Record loaded;  // the item as opened (the bases of its fields)
    Record record;  // the item to store
    std::vector<domain::bom::BomColorSubCodeRow> colors;
    std::vector<domain::bom::BomItemConsumptionRow> consumption;
    // What the store held for the item's lists when they were loaded (or last stored).
    std::vector<domain::bom::BomColorSubCodeRow> stored_colors;
    std::vector<domain::bom::BomItemConsumptionRow> stored_consumption;
    bool consumption_changed = false;  // against the rows collected at opening
    bool library_done = false;
    bool defer_price_sync = false;  // the saved price stays out of the costing forms
    // Records the colours in the colour code library; gives the entries changed.
    std::function<int(const data::DataContext&, const std::vector<domain::bom::BomColorSubCodeRow>&)> record_library;
};

// On a worker, the first steps of a save: the colours into the library, then
// the item's lists by entry. Throws; `outcome` tells what was stored before.
void store_bom_item_lists(const data::DataContext& ctx, BomItemListStore& lists, const BomItemSaveJob& job,
                          domain::bom::BomItemSaveOutcome& outcome);
// On a worker, the colours into the library (their own route, only when a
// colour's code changed). Throws.
void store_bom_item_library(const data::DataContext& ctx, const BomItemSaveJob& job,
                            domain::bom::BomItemSaveOutcome& outcome);
// On a worker, the item with its lists in one request: the server stores the
// item (as `edits` over the item as opened, or whole when new or a copy) and
// the lists' entry changes in one transaction, and puts the saved price into
// the costing forms that use the item; `outcome` takes the lists as stored
// and the forms' changes. A failed price step is logged and leaves the item
// stored. A server that answers the item alone gets the lists and prices
// through their own routes after it. Throws as store_bom_item; a clash in a
// list stores nothing.
Record store_bom_item_with_lists(const data::DataContext& ctx, BomItemListStore& lists, const BomItemSaveJob& job,
                                 const RecordEdits& edits, domain::bom::BomItemSaveOutcome& outcome);

// On a worker, the last step: the item, as `edits` (its changed fields with
// their bases) over the item as opened, or whole when new or a copy. Throws;
// a field another user changed meanwhile throws a 409 naming it.
Record store_bom_item(const data::DataContext& ctx, const BomItemSaveJob& job, const RecordEdits& edits,
                      const data::bom::BomSourceHooks& hooks = {});

// On a worker, after a save whose job deferred it: the saved price into the
// costing forms that use the item; gives the count of lines changed, and the
// forms changed in `changed_forms` when given.
int sync_bom_item_costing_prices(const data::DataContext& ctx, const Record& saved,
                                 std::vector<Record>* changed_forms = nullptr);

// Runs on a worker: library, lists, item. The first failure ends the run
// with its text and the steps stored before it.
domain::bom::BomItemSaveOutcome run_bom_item_save(const data::DataContext& ctx, BomItemListStore& lists,
                                                  const BomItemSaveJob& job,
                                                  const data::bom::BomSourceHooks& hooks = {});

}  // namespace moravel::data::bom
