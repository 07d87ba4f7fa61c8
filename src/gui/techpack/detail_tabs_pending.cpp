// Tabs whose builders live elsewhere once built; until then the tab shows
// the failure panel with this text.
#include "gui/techpack/detail_tabs.h"

#include <stdexcept>

namespace moravel::gui {

namespace {
[[noreturn]] void not_built(const char* tab) { throw std::runtime_error(std::string("The ") + tab + " tab is not available."); }
}  // namespace


// pom
void build_tech_pack_pom_tab(QWidget*, const Record&, TechPackDetailState&) { not_built("POM"); }

}  // namespace moravel::gui
