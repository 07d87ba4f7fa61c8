#include "data/bom/item_save.h"

#include "core/ids.h"
#include "core/record_edits.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/bom/source.h"
#include "data/costing/costing_sync.h"
#include "domain/bom/edits.h"
#include "net/server_api.h"

namespace moravel::data::bom {

void store_bom_item_lists(const data::DataContext& ctx, BomItemListStore& lists, const BomItemSaveJob& job,
                          domain::bom::BomItemSaveOutcome& outcome) {
    outcome.library_done = job.library_done;
    if (!job.library_done && job.record_library) outcome.library_updates = job.record_library(ctx, job.colors);
    outcome.library_done = true;
    domain::bom::BomItemListChanges changes;
    changes.item_id = record_trimmed(job.record, "item_id");
    changes.item_code = record_trimmed(job.record, "item_code");
    changes.colors = domain::bom::bom_color_row_changes(job.stored_colors, job.colors);
    changes.consumption = domain::bom::bom_consumption_row_changes(job.stored_consumption, job.consumption);
    outcome.lists = lists.save_list_changes(ctx, changes);
    if (!outcome.lists.colors_written) outcome.lists.colors = job.colors;
    if (!outcome.lists.consumption_written) outcome.lists.consumption = job.consumption;
    outcome.lists_done = true;
    outcome.color_count = static_cast<int>(job.colors.size());
    outcome.consumption_count = static_cast<int>(job.consumption.size());
}

int sync_bom_item_costing_prices(const data::DataContext& ctx, const Record& saved) {
    data::costing::CostingSyncContext sync(ctx);
    return data::costing::sync_costing_form_prices_from_bom_item(sync, saved);
}

Record store_bom_item(const data::DataContext& ctx, const BomItemSaveJob& job, const RecordEdits& edits,
                      const data::bom::BomSourceHooks& hooks) {
    // The tech-pack consumption step waits for the push of this save's rows.
    data::bom::BomSaveDeferral deferral;
    deferral.consumption = true;
    deferral.price = job.defer_price_sync;
    // The saved price goes into the costing forms that use the item.
    data::bom::BomSourceHooks with_prices = hooks;
    if (!with_prices.sync_costing_prices)
        with_prices.sync_costing_prices = [&ctx](const Record& stored) { return sync_bom_item_costing_prices(ctx, stored); };
    Record saved = job.mode == domain::bom::BomItemEditorMode::Edit
                       ? save_bom_item_cells_to_source(ctx, job.loaded, record_cell_edits_json(edits), with_prices, deferral)
                       : data::bom::save_bom_item_to_source(ctx, job.record, with_prices, deferral);
    if (!saved.is_object() || saved.empty()) throw AppError("Could not save BOM item.");
    return saved;
}

domain::bom::BomItemSaveOutcome run_bom_item_save(const data::DataContext& ctx, BomItemListStore& lists,
                                                  const BomItemSaveJob& job, const data::bom::BomSourceHooks& hooks) {
    domain::bom::BomItemSaveOutcome outcome;
    outcome.library_done = job.library_done;
    try {
        store_bom_item_lists(ctx, lists, job, outcome);
        const Json wire = domain::bom::bom_item_cells(job.loaded, job.record);
        outcome.saved = store_bom_item(ctx, job, record_cell_edits_from_json(Json::object(), wire), hooks);
        outcome.consumption_sync_deferred = job.consumption_changed && !job.consumption.empty();
        outcome.ok = true;
    } catch (const net::ApiStatusError& error) {
        outcome.error = error.what();
        outcome.status = error.status();
        outcome.conflicts = error.conflicts();
        outcome.current = error.stored();
    } catch (const std::exception& error) {
        outcome.error = error.what();
        // The local store refuses a merge with the same conflicts.
        if (auto conflicts = net::edit_conflicts_of(error)) {
            outcome.status = 409;
            outcome.conflicts = std::move(*conflicts);
            outcome.current = net::edit_conflict_stored_record(error);
        }
    }
    return outcome;
}

}  // namespace moravel::data::bom
