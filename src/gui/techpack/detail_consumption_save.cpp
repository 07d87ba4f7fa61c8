// The Consumption tab's steps on the save's worker: the line changes into the
// stored style, then the lines' units into their BOM items and the changed
// consumption into the costing form and the BOM items' consumption rows.
#include "core/errors.h"
#include "core/text.h"
#include "data/context.h"
#include "data/tech_pack_merge_source.h"
#include "data/bom/source.h"
#include "data/costing/costing_sync.h"
#include "domain/techpack/consumption.h"
#include "gui/techpack/detail_consumption_tab.h"

namespace moravel::gui {

void store_tech_pack_consumption_lines(const data::DataContext& ctx, const std::string& style_code,
                                       const TechPackConsumptionSave& save) {
    if (save.changes.empty()) return;
    data::save_tech_pack_consumption_changes_to_source(ctx, style_code, save.changes);
}

void push_tech_pack_consumption_units(const data::DataContext& ctx, TechPackConsumptionSave& save) {
    try {
        std::vector<Record> seen = save.bom_items;
        domain::techpack::UomPushResult pushed = domain::techpack::sync_bom_purchase_uom_from_consumption_versions(
            save.versions, save.bom_items,
            [&ctx, &seen] {
                seen = data::bom::load_bom_items_from_source(ctx);
                return seen;
            },
            [&ctx, &seen, &save](const Record& item) {
                // Only the unit travels, with the value this save saw.
                const std::string id = record_trimmed(item, "item_id");
                for (const Record& loaded : seen)
                    if (record_trimmed(loaded, "item_id") == id) {
                        Record stored = data::bom::save_bom_item_edits_to_source(ctx, loaded, item);
                        data::costing::merge_changed_bom_items(save.changed_bom_items, {stored});
                        return stored;
                    }
                return Record::object();
            });
        save.synced_count = pushed.saved;
    } catch (const std::exception&) {
        // The units stay as they were; the tech pack is stored.
    }
}

void sync_tech_pack_consumption_save(const data::DataContext& ctx, const std::string& style_code,
                                     TechPackConsumptionSave& save) {
    push_tech_pack_consumption_units(ctx, save);
    data::costing::CostingSyncContext sync(ctx);
    sync.bom_items = save.bom_items;
    data::costing::merge_changed_bom_items(sync.bom_items, save.changed_bom_items);
    std::vector<std::string> failures;
    try {
        data::costing::sync_costing_form_materials_from_consumption(sync, style_code, save.versions,
                                                                    save.loaded_versions);
    } catch (const std::exception& error) {
        failures.push_back(std::string("Costing form was not updated: ") + error.what());
    }
    try {
        data::costing::sync_bom_consumption_from_tech_pack(sync, style_code, save.versions, save.loaded_versions);
    } catch (const std::exception& error) {
        failures.push_back(std::string("BOM consumption was not updated: ") + error.what());
    }
    failures.insert(failures.end(), sync.warnings.begin(), sync.warnings.end());
    if (!failures.empty()) throw AppError(join(failures, " | "));
}

}  // namespace moravel::gui
