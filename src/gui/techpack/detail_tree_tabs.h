#pragma once
// The generic table tab behind Constructions, Instructions, Stitching and More
// of the tech-pack detail window.
#include "core/record.h"
#include "gui/techpack/detail_state.h"

#include <string>
#include <string_view>

class QWidget;

namespace moravel::gui {

// `tab_key` is "constructions", "instructions", "stitching" or "more".
void build_tech_pack_detail_tree_tab(QWidget* frame, const Record& row, TechPackDetailState& state,
                                     const std::string& tab_key);

// A construction text as its cell shows it: trimmed, a line break after each
// "." that ends a sentence ('Sew side seams. Topstitch 1/4 in.' gives two
// lines; '1.5 cm' stays).
std::string format_construction_text(std::string_view text);

}  // namespace moravel::gui
