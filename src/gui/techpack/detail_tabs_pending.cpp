// Tabs whose builders live elsewhere once built; until then the tab shows
// the failure panel with this text.
#include "gui/techpack/detail_tabs.h"

#include <stdexcept>

namespace moravel::gui {

namespace {
[[noreturn]] void not_built(const char* tab) { throw std::runtime_error(std::string("The ") + tab + " tab is not available."); }
}  // namespace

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

// attachments
void build_tech_pack_attachments_tab(QWidget*, const Record&, TechPackDetailState&) { not_built("Attachments"); }

// more
void build_tech_pack_more_tab(QWidget*, const Record&, TechPackDetailState&) { not_built("More"); }

// baby-style panel
void build_tech_pack_baby_style_panel(QWidget*, const Record&, TechPackDetailState&) {}

}  // namespace moravel::gui
