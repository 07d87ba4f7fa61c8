/*
 * Stores an edited, new or copied item together with its colour and consumption lists and the
 * price that goes into costing forms. One path, run_bom_item_save, goes step by step through
 * library, lists and item, and turns exceptions into fields of the outcome. The other,
 * store_bom_item_with_lists, sends item and lists in one request, throws on failure, and runs by
 * separate routes the steps that the reply does not cover. Both fill the outcome as they go, so
 * after a failure it still shows which earlier steps were stored.
 */
#include "data/bom/item_save.h"

#include "core/ids.h"
#include "core/record_edits.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/bom/source.h"
#include "data/costing/costing_sync.h"
#include "domain/bom/edits.h"
#include "domain/bom/record.h"
#include "net/operations_bom.h"
#include "net/server_api.h"
#include "store/bom.h"

namespace moravel::data::bom {

namespace {

// Compares the rows as last known in the store with the rows to save, so just the differences are
// sent. The item's id and code come from the record to store, not from the one loaded.
domain::bom::BomItemListChanges list_changes_of(const BomItemSaveJob& job) {
    domain::bom::BomItemListChanges changes;
    changes.item_id = record_trimmed(job.record, "item_id");
    changes.item_code = record_trimmed(job.record, "item_code");
    changes.colors = domain::bom::bom_color_row_changes(job.stored_colors, job.colors);
    changes.consumption = domain::bom::bom_consumption_row_changes(job.stored_consumption, job.consumption);
    return changes;
}

// The lists as the store holds them after a save that stored `stored`.
void take_lists(const BomItemSaveJob& job, domain::bom::BomItemListsStored stored,
                domain::bom::BomItemSaveOutcome& outcome) {
    // A list the server did not write is filled from the job, so the outcome holds both lists in
    // full. If only colours were written, colours come from the reply and consumption from the
    // job.
    outcome.lists = std::move(stored);
    if (!outcome.lists.colors_written) outcome.lists.colors = job.colors;
    if (!outcome.lists.consumption_written) outcome.lists.consumption = job.consumption;
    outcome.lists_done = true;
    // The counts are those of the job's rows, even where the stored list came back different.
    outcome.color_count = static_cast<int>(job.colors.size());
    outcome.consumption_count = static_cast<int>(job.consumption.size());
}

// An error takes precedence over the count, and a count of 0 without an error logs nothing.
void log_price_step(int count, const std::string& error) {
    if (!error.empty()) domain::bom::append_bom_debug_log("detail save sync-costing-form-price warning=" + error);
    else if (count) domain::bom::append_bom_debug_log("detail save sync-costing-form-price count=" + std::to_string(count));
}

// The price step through its own route (a server that does not run it with the save).
void sync_prices_after(const data::DataContext& ctx, const Record& saved, domain::bom::BomItemSaveOutcome& outcome) {
    // The item is already stored at this point, so a price failure is logged and swallowed;
    // letting it out would make the whole save look failed.
    try {
        log_price_step(sync_bom_item_costing_prices(ctx, saved, &outcome.costing_changes), {});
    } catch (const std::exception& error) {
        log_price_step(0, error.what());
    }
}

}  // namespace

void store_bom_item_library(const data::DataContext& ctx, const BomItemSaveJob& job,
                            domain::bom::BomItemSaveOutcome& outcome) {
    // Stored once per save: the window stores it before the item, and the
    // fallback for an older server comes by here again.
    if (outcome.library_done) return;
    // If the library call throws, library_done stays false and the outcome does not claim the
    // step. A job without record_library, or one that had it done before, passes straight to the
    // flag.
    if (!job.library_done && job.record_library) outcome.library_updates = job.record_library(ctx, job.colors);
    outcome.library_done = true;
}

void store_bom_item_lists(const data::DataContext& ctx, BomItemListStore& lists, const BomItemSaveJob& job,
                          domain::bom::BomItemSaveOutcome& outcome) {
    // The library goes first. If the lists then fail, the outcome reads library_done true and
    // lists_done false.
    store_bom_item_library(ctx, job, outcome);
    take_lists(job, lists.save_list_changes(ctx, list_changes_of(job)), outcome);
}

Record store_bom_item_with_lists(const data::DataContext& ctx, BomItemListStore& lists, const BomItemSaveJob& job,
                                 const RecordEdits& edits, domain::bom::BomItemSaveOutcome& outcome) {
    const domain::bom::BomItemListChanges changes = list_changes_of(job);
    // A failed earlier read of either list stops the save here, before the item or anything else
    // is written.
    lists.check_list_changes(changes);
    const bool edit = job.mode == domain::bom::BomItemEditorMode::Edit;
    // Cells exist only for an edit. For a new item or a copy they stay null and the whole record
    // is what counts.
    const Json cells = edit ? record_cell_edits_json(edits)["cells"] : Json();
    // Nothing of the item itself changed: it is not written again (its stamp
    // stays); the lists and prices go by their own routes.
    if (edit && cells.empty()) {
        take_lists(job, lists.save_list_changes(ctx, changes), outcome);
        Record saved = job.loaded;
        sync_prices_after(ctx, saved, outcome);
        return saved;
    }
    // An edit sends the item as opened, with the changes carried in the cells. A new item is
    // normalised, and goes as given when the normaliser yields nothing.
    const Record record = edit ? job.loaded : store::normalize_bom_item_row(job.record).value_or(job.record);
    const std::string id = record_trimmed(record, "item_id");
    if (id.empty()) throw AppError("Item id is required.");
    const Json sent_lists = changes.empty() ? Json() : domain::bom::bom_item_list_changes_json(changes);
    Record reply;
    ctx.record_server();
    try {
        reply = with_bom_restart(ctx, "save", [&] {
            return net::save_bom_item_with_steps(ctx.server_settings(), id, cells, record, sent_lists);
        });
    } catch (const std::exception& error) {
        // A server without the BOM routes: the item's whole-list copy, as before.
        if (edit || !is_bom_missing_endpoint_error(error)) throw;
        // Within this function only this branch records the library, and outcome.library_done
        // keeps it from running twice. Edits never get here: their error is rethrown above.
        store_bom_item_lists(ctx, lists, job, outcome);
        Record saved = store_bom_item(ctx, job, edits);
        sync_prices_after(ctx, saved, outcome);
        return saved;
    }
    auto answered = reply.find("item");
    // An answer without a filled item object counts as a failed save, even though the request
    // itself succeeded.
    if (answered == reply.end() || !answered->is_object() || answered->empty())
        throw AppError("Could not save BOM item.");
    Record saved = std::move(*answered);
    // A server that stores the item alone answers neither step: they follow by their own routes.
    if (auto stored = reply.find("lists"); stored != reply.end()) {
        domain::bom::BomItemListsStored taken = domain::bom::bom_item_lists_stored_from_json(*stored, changes.item_code);
        // Must come before the next line, which moves `taken` away.
        lists.take_stored_lists(id, taken);
        take_lists(job, std::move(taken), outcome);
    } else {
        take_lists(job, lists.save_list_changes(ctx, changes), outcome);
    }
    auto prices = reply.find("costing_prices");
    // No price object in the reply means the server did not run that step, so it is run from here.
    // An object with an error text, handled below, means it ran and failed, and it is not
    // repeated.
    if (prices == reply.end() || !prices->is_object()) {
        sync_prices_after(ctx, saved, outcome);
        return saved;
    }
    if (std::string error = trim(json_text(prices->value("error", Json()))); !error.empty()) {
        log_price_step(0, error);
        return saved;
    }
    const Json changed = prices->value("changes", Json::array());
    // Entries that are not objects are skipped, and so is a value that is not an array.
    if (changed.is_array())
        for (const auto& change : changed)
            if (change.is_object()) outcome.costing_changes.push_back(change);
    // The logged number is the server's count of lines, not the number of forms gathered above. A
    // missing or non-numeric value becomes 0, which logs nothing.
    log_price_step(static_cast<int>(json_number(prices->value("changed_lines", Json(0))).value_or(0)), {});
    return saved;
}

int sync_bom_item_costing_prices(const data::DataContext& ctx, const Record& saved, std::vector<Record>* changed_forms) {
    data::costing::CostingSyncContext sync(ctx);
    const int count = data::costing::sync_costing_form_prices_from_bom_item(sync, saved);
    // Replaces what the caller's vector held instead of adding to it.
    if (changed_forms) *changed_forms = std::move(sync.changed_forms);
    return count;
}

Record store_bom_item(const data::DataContext& ctx, const BomItemSaveJob& job, const RecordEdits& edits,
                      const data::bom::BomSourceHooks& hooks) {
    // The tech-pack consumption step waits for the push of this save's rows.
    data::bom::BomSaveDeferral deferral;
    deferral.consumption = true;
    deferral.price = job.defer_price_sync;
    // The saved price goes into the costing forms that use the item.
    data::bom::BomSourceHooks with_prices = hooks;
    // A price hook given by the caller wins. The default one captures ctx by reference, which is
    // enough as with_prices lives only for this call, and it does not collect the changed forms.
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
    // Carries over a library step done before this run, so store_bom_item_library returns at once.
    outcome.library_done = job.library_done;
    try {
        store_bom_item_lists(ctx, lists, job, outcome);
        // The edits are the fields that differ between the item as opened and the item to store.
        const Json wire = domain::bom::bom_item_cells(job.loaded, job.record);
        outcome.saved = store_bom_item(ctx, job, record_cell_edits_from_json(Json::object(), wire), hooks);
        // Set only after the item is stored, and only if there are rows to pass on: a consumption
        // list that was changed to empty gives false.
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
            // Uses the HTTP conflict status, so the caller can treat a local clash like one
            // reported by the server.
            outcome.status = 409;
            outcome.conflicts = std::move(*conflicts);
            outcome.current = net::edit_conflict_stored_record(error);
        }
    }
    return outcome;
}

}  // namespace moravel::data::bom
