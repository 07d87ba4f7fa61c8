#pragma once
// The combined BOM table of the tech-pack detail window (the BOM tab's builder
// calls it; the table key of its column preferences is "tech_pack_detail_bom").
#include "core/record.h"
#include "gui/techpack/detail_state.h"

class QWidget;

namespace moravel::gui {

void build_tech_pack_bom_combined_tree_tab(QWidget* frame, const Record& row, TechPackDetailState& state);

}  // namespace moravel::gui
