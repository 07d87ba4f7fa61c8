/*
 * Loads the BOM item rows from several sources and keeps the held rows current after saves. The
 * read gathers items, tech packs, latest editors and requirement inputs, on a pool when there is
 * one, and hands them together to load_bom_module_data. Only the items are indispensable among the
 * first three; the other two log a warning and leave their input empty. After a save, take_stored
 * normalises the stored items and take_stored_rows lays them over the rows already held.
 */
#include "data/bom/item_store.h"

#include "core/errors.h"
#include "core/stop_flag.h"
#include "data/bom/color_library.h"
#include "data/bom/module_load.h"
#include "data/entity_history.h"
#include "data/materials/source.h"
#include "data/tech_pack_source.h"
#include "domain/bom/module_load.h"
#include "domain/bom/record.h"

#include <atomic>
#include <exception>
#include <functional>

namespace moravel::data::bom {

std::vector<Record> read_bom_item_rows(const DataContext& ctx, BomCodeLibraries& codes, TaskRunner* pool) {
    BomLoadInputs inputs;
    inputs.ctx = &ctx;
    inputs.force = true;
    inputs.whole_result = false;
    inputs.hooks.fill_color_code = [&codes](const Record& item) { return codes.apply_bom_color_code_library_to_row(item); };
    inputs.hooks.fill_color_code_in_place = [&codes](Record& item) { codes.apply_bom_color_code_library_in_place(item); };
    // Each read is its own request: none waits for another's answer. On the pool's
    // threads they break off at the close as the load's own reads do.
    std::exception_ptr items_failed;
    // Taken on the calling thread and set again inside each read, because a read may run on a pool
    // thread.
    const std::atomic<bool>* const stop = thread_stop_flag();
    // Each index fills its own member of `inputs`, so the reads can run side by side without a
    // lock.
    const std::function<void(std::size_t)> read = [&](std::size_t which) {
        const StopFlagScope breaks_off(stop);
        switch (which) {
        case 0:
            try {
                inputs.items = load_bom_items_from_source(ctx, inputs.hooks);
            } catch (...) {
                // Kept instead of thrown, so the other reads can finish; it is rethrown below,
                // where it gets the load's message.
                items_failed = std::current_exception();
            }
            break;
        case 1:
            // The requirement columns read the tech packs; without them the items still load.
            try {
                inputs.tech_pack_library = data::load_tech_pack_library_from_source(ctx).rows;
            } catch (const std::exception& error) {
                domain::bom::append_bom_debug_log(std::string("bom-store load-library warning=") + error.what());
            }
            break;
        case 2:
            try {
                inputs.latest_editors = data::load_entity_latest_editors_from_source(ctx, "bom");
            } catch (const std::exception& error) {
                domain::bom::append_bom_debug_log(std::string("bom-store latest-users warning=") + error.what());
            }
            break;
        default: inputs.requirement_reads = data::materials::read_bom_requirement_inputs(ctx);
        }
    };
    if (pool) {
        pool->for_each_index(4, read);
    } else {
        // One after another the items come third, so that a failure there spares the requirement
        // read: 1, 2, 0 and stop. On the pool all four are started regardless.
        for (std::size_t which : {1, 2, 0, 3})
            if (which != 3 || !items_failed) read(which);
    }
    try {
        if (items_failed) std::rethrow_exception(items_failed);
        return load_bom_module_data(inputs).items;
    } catch (const std::exception& error) {
        throw AppError(std::string("BOM load warning: ") + error.what());
    }
}

BomItemStore::BomItemStore(const StoreRuntime& runtime)
    : RecordStore(runtime.loading(
          [ctx = runtime.data, codes = std::make_shared<BomCodeLibraries>(*runtime.data), pool = runtime.pool] {
              return read_bom_item_rows(*ctx, *codes, pool);
          },
          {}, "item_id")) {}

void BomItemStore::take_stored(const std::vector<Record>& items) {
    std::vector<Record> fresh;
    fresh.reserve(items.size());
    // Items the normaliser rejects are left out without an error.
    for (const auto& item : items)
        if (auto row = domain::bom::normalize_bom_item_payload(item)) fresh.push_back(std::move(*row));
    take_stored_rows(domain::bom::sanitize_bom_requirement_rows(std::move(fresh)));
}

// Copies each record, so the caller can change the result without touching the rows the store
// holds.
std::vector<Record> BomItemStore::copies() const {
    const Snapshot held = snapshot();
    std::vector<Record> rows;
    rows.reserve(held->rows.size());
    for (const StoredRecord& row : held->rows) rows.push_back(*row);
    return rows;
}

void BomItemStore::take_stored_rows(std::vector<Record> rows) {
    if (rows.empty()) return;
    const Snapshot held = snapshot();
    for (auto& row : rows) {
        const Record* shown = held->find(id_of(row));
        // A row the store does not hold yet goes to upsert as it came, including its latest-user
        // fields.
        if (!shown) continue;
        // The stored fields over the row as held; its other keys stay.
        Record over = *shown;
        for (auto field = row.begin(); field != row.end(); ++field) {
            // The held editor fields win over the stored ones. Held {a:1, b:2, latest_user:x} with
            // stored {b:3, latest_user:y} gives {a:1, b:3, latest_user:x}.
            if (field.key() == "latest_user" || field.key() == "latest_user_display") continue;
            over[field.key()] = std::move(field.value());
        }
        // Assigned after the loop, which still reads and moves the values out of `row`.
        row = std::move(over);
    }
    upsert(std::move(rows));
}

}  // namespace moravel::data::bom
