#pragma once
// Each style's consumption of the bulk fabric items an import saved, written
// into the production consumption version of the style's tech pack: one line
// per style and item, added or brought up to date. Only the line changes
// travel, by line id with the values they were made from, so lines another
// user changed meanwhile are not overwritten.
#include "core/record.h"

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
    std::shared_ptr<const Record> item;  // one item's fields, shared by its rows
    std::string consumption;
    std::string fabric_weight;
};
Json bulk_fabric_production_changes(const std::string& style_code, const std::optional<Record>& record,
                                    const std::vector<ProductionAddition>& additions);
// The removals of a style's automatic group lines (an approved costing form rules it).
Json bulk_fabric_group_line_removals(const std::string& style_code, const Record& record);

// Styles whose changes travel together in one request.
inline constexpr std::size_t PRODUCTION_SYNC_BATCH_STYLES = 200;

}  // namespace moravel::domain::bom
