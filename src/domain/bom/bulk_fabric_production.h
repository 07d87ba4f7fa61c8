#pragma once
// Each style's consumption of the bulk fabric items an import saved, written
// into the production consumption version of the style's tech pack: one line
// per style and item, added or brought up to date. Only the line changes
// travel, by line id with the values they were made from, so lines another
// user changed meanwhile are not overwritten.
#include "core/record.h"
#include "data/context.h"
#include "data/tech_pack_merge_source.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace moravel::domain::bom {

// "BULK-PROD|{style}|{item id}" digested: the line a style keeps for an item.
std::string bulk_fabric_production_line_id(const std::string& style_code, const std::string& item_id);
// The rows of a saved item's source payload (copies of its map entries).
std::vector<Record> bulk_fabric_saved_row_source_rows(const Record& saved_row);
// One production line for the style and item; `line_index` counts from 1.
Record bulk_fabric_consumption_line_from_bom(const Record& saved_row, const std::string& style_code,
                                             const std::string& consumption, const std::string& fabric_weight,
                                             std::size_t line_index, const std::optional<Record>& existing_line);

// The line changes of one style against its stored record (none: no tech
// pack yet): {"version_type", "op", ...} as the consumption-line route takes them.
struct ProductionAddition {
    Record item;
    std::string consumption;
    std::string fabric_weight;
};
Json bulk_fabric_production_changes(const std::string& style_code, const std::optional<Record>& record,
                                    const std::vector<ProductionAddition>& additions);
// The removals of a style's automatic group lines (an approved costing form rules it).
Json bulk_fabric_group_line_removals(const std::string& style_code, const Record& record);

struct ProductionSyncInputs {
    const data::DataContext* ctx = nullptr;
    std::shared_ptr<const std::vector<Record>> library;  // the worker's copy
    // An approved costing form of the style lists materials.
    std::function<bool(const std::string& style)> costing_source;
    // Sends one style's changes; gives the stored record.
    std::function<Record(const std::string& style, const Json& changes)> send;
    // Sends several styles' changes ({"style_code", "changes"} each) in one
    // request: per style the stored record, or the conflict that left it
    // unchanged. Used instead of `send` when set.
    std::function<std::vector<data::ConsumptionChangesOutcome>(const Json& styles)> send_batch;
    // The costing form's material lines follow the new consumption; may be empty.
    std::function<void(const std::string& style, const Json& versions)> costing_sync;
    // The same for the styles of one request ({style, versions} each) at
    // once: per style, in order, empty when its form was stored, else why
    // not. Used instead of `costing_sync` with `send_batch`.
    std::function<std::vector<std::string>(const std::vector<std::pair<std::string, Json>>& styles)>
        costing_sync_batch;
};
struct ProductionSyncResult {
    int synced_styles = 0;
    std::vector<Record> records;  // the stored tech packs
};
// Styles whose changes travel together in one request.
inline constexpr std::size_t PRODUCTION_SYNC_BATCH_STYLES = 200;
// Throws when the library cannot be had, a save fails or meets another
// user's edit (styles saved before stay saved).
ProductionSyncResult sync_bulk_fabric_items_to_tech_pack_production(const std::vector<Record>& saved_rows,
                                                                    const ProductionSyncInputs& inputs);
// Inputs through the data source: the library loaded when the copy is empty,
// costing forms read once, changes through the consumption-line route.
ProductionSyncInputs bulk_fabric_production_inputs(const data::DataContext& ctx,
                                                   std::shared_ptr<const std::vector<Record>> library);

}  // namespace moravel::domain::bom
