// The Consumption tab's steps on the save's worker: the line changes into the
// stored style, then the lines' units into their BOM items.
#include "data/bom_source.h"
#include "data/context.h"
#include "data/tech_pack_merge_source.h"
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
        domain::techpack::UomPushResult pushed = domain::techpack::sync_bom_purchase_uom_from_consumption_versions(
            save.versions, save.bom_items, [&ctx] { return data::load_bom_items_from_source(ctx); },
            [&ctx](const Record& item) { return data::save_bom_item_to_source(ctx, item); });
        save.synced_count = pushed.saved;
        save.bom_items_to_hold = std::move(pushed.bom_items);
    } catch (const std::exception&) {
        // The units stay as they were; the tech pack is stored.
    }
}

}  // namespace moravel::gui
