/*
 * Runs a status change or a delete over many rows one by one, turning an exception from one row
 * into a failed entry so that the rows after it still run. Both functions write through the source
 * module and collect the outcome in a result object. The status change saves an edited copy beside
 * the row it started from, while the delete passes just the id.
 */
#include "data/bom/bulk_actions.h"

#include "core/text.h"
#include "data/bom/source.h"
#include "domain/bom/record.h"

#include <set>

namespace moravel::data::bom {

namespace {

std::string row_label(const Record& row) {
    std::string label = record_trimmed(row, "item_code");
    return label.empty() ? record_trimmed(row, "item_id") : label;
}

}  // namespace

domain::bom::QuickStatusResult quick_update_bom_status(const data::DataContext& ctx, const std::vector<Record>& targets,
                                                       const std::string& status,
                                                       const data::bom::BomSourceHooks& hooks) {
    domain::bom::QuickStatusResult result;
    result.target_status = normalize_workflow_status(status, "draft");
    // The consumption rule runs once for the whole run, by the caller.
    data::bom::BomSaveDeferral deferral;
    deferral.consumption = true;
    for (const auto& target : domain::bom::unique_bom_targets(targets)) {
        std::string id = record_trimmed(target, "item_id");
        // Noted before any check, so this list also holds the rows that are later skipped or
        // failed.
        result.target_item_ids.push_back(id);
        auto row = domain::bom::normalize_bom_item_payload(target);
        if (!row) {
            result.failed.push_back(id);
            continue;
        }
        if (normalize_workflow_status((*row)["status"], "draft") == result.target_status) continue;
        Record edited = *row;
        edited["status"] = result.target_status;
        try {
            // Both the row as given and its edited copy go along; they differ in the status alone.
            Record saved = save_bom_item_edits_to_source(ctx, *row, edited, hooks, deferral);
            std::string saved_id = record_trimmed(saved, "item_id");
            // An empty saved record still counts as updated, under the target's own id, but adds
            // nothing to `saved`, so the two lists can differ in length.
            result.updated_item_ids.push_back(saved_id.empty() ? id : saved_id);
            if (!saved.empty()) result.saved.push_back(std::move(saved));
        } catch (const std::exception& error) {
            result.failed.push_back(row_label(*row) + ": " + error.what());
        }
    }
    return result;
}

domain::bom::BomDeleteResult delete_bom_items(const data::DataContext& ctx, const std::vector<Record>& targets,
                                              const data::bom::BomSourceHooks& hooks) {
    domain::bom::BomDeleteResult result;
    for (const auto& target : targets) {
        std::string id = record_trimmed(target, "item_id");
        if (id.empty()) continue;
        try {
            // False puts the row in neither the deleted nor the failed list.
            if (!data::bom::delete_bom_item_from_source(ctx, id, hooks)) continue;
            result.deleted_item_ids.push_back(id);
            std::string name = record_trimmed(target, "item_name");
            if (name.empty()) name = row_label(target);
            result.deleted_names.push_back(name);
        } catch (const std::exception& error) {
            result.failed.push_back(row_label(target) + ": " + error.what());
        }
    }
    return result;
}

}  // namespace moravel::data::bom
