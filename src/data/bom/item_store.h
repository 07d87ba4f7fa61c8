#pragma once
// The session's BOM items, shared by the BOM page, the item windows and every
// screen that offers or stores BOM items. A row is the list's row: the item
// normalised, with the requirement columns and the latest editor, by item id.
// The BOM page's loader hands it what it read; a store no page loaded reads
// the same way on the runner, through the server API.
#include "core/record.h"
#include "core/task_runner.h"
#include "data/context.h"
#include "data/record_stores.h"

#include <vector>

namespace moravel::data::bom {

class BomCodeLibraries;

// On a worker: the BOM items as the list shows them; throws with a text for the user.
// With a pool, the items, the tech packs, the latest editors and the figures'
// demand and sums are read side by side.
std::vector<Record> read_bom_item_rows(const DataContext& ctx, BomCodeLibraries& codes, TaskRunner* pool = nullptr);

class BomItemStore : public RecordStore {
public:
    explicit BomItemStore(const StoreRuntime& runtime);

    // Items the server stored (a save, an import, a bulk action): each made a
    // list row over the row held for its id, whose columns the list made
    // itself (the latest editor) stay; an item no row holds is added.
    void take_stored(const std::vector<Record>& items);
    // The same for items made list rows already (normalised and sanitised on a worker).
    void take_stored_rows(std::vector<Record> rows);
    // Copies of the rows, in store order (for callers that keep a vector).
    std::vector<Record> copies() const;
};

}  // namespace moravel::data::bom
