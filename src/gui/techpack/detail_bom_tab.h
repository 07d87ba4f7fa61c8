#pragma once
// The combined BOM table of the tech-pack detail window (the BOM tab's builder
// calls it; the table key of its column preferences is "tech_pack_detail_bom").
#include "core/record.h"
#include "domain/techpack/bom_display.h"
#include "gui/techpack/detail_state.h"

#include <string>
#include <vector>

class QWidget;

namespace moravel::gui {

void build_tech_pack_bom_combined_tree_tab(QWidget* frame, const Record& row, TechPackDetailState& state);

// What the tab shows for an item in its Component, Article, Description,
// Composition, Position, Qty/UM, Type, Supplier, Trim Size/UM and Comments
// columns, overrides applied (the workbook writes the same).
std::vector<std::string> tech_pack_bom_item_row_values(const std::string& section_name, const Json& item,
                                                       const domain::techpack::ColorTokenSet& tokens);

}  // namespace moravel::gui
