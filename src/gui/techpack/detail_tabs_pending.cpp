// Tabs whose builders live elsewhere once built; until then the tab shows
// the failure panel with this text.
#include "gui/techpack/detail_tabs.h"

#include <stdexcept>

namespace moravel::gui {

namespace {
[[noreturn]] void not_built(const char* tab) { throw std::runtime_error(std::string("The ") + tab + " tab is not available."); }
}  // namespace

// overview
void build_tech_pack_overview_tab(QWidget*, const Record&, TechPackDetailState&) { not_built("Overview"); }

// bom
void build_tech_pack_bom_tab(QWidget*, const Record&, TechPackDetailState&) { not_built("BOM"); }

// constructions
void build_tech_pack_constructions_tab(QWidget*, const Record&, TechPackDetailState&) { not_built("Constructions"); }

// instructions
void build_tech_pack_instructions_tab(QWidget*, const Record&, TechPackDetailState&) { not_built("Instructions"); }

// stitching
void build_tech_pack_stitching_tab(QWidget*, const Record&, TechPackDetailState&) { not_built("Stitching"); }

// pom
void build_tech_pack_pom_tab(QWidget*, const Record&, TechPackDetailState&) { not_built("POM"); }

// consumption
void build_tech_pack_consumption_tab(QWidget*, const Record&, TechPackDetailState&) { not_built("Consumption"); }

// samples
void build_tech_pack_samples_tab(QWidget*, const Record&, TechPackDetailState&) { not_built("Samples"); }

// more
void build_tech_pack_more_tab(QWidget*, const Record&, TechPackDetailState&) { not_built("More"); }

// gallery
void open_tech_pack_preview_gallery(QWidget*, const std::vector<std::string>&, int) {}

// debug log
void append_tech_pack_detail_ui_debug_log(std::string_view) {}

}  // namespace moravel::gui
