#pragma once
// The POM tab of the tech-pack detail window: one model at a time in one
// table, chosen in "Size System"; cells edited in edit mode into the window's
// registry; a translation typed once reaches every row with that description.
#include "core/record.h"
#include "gui/techpack/detail_state.h"

#include <functional>

class QWidget;

namespace moravel::data {
class DataContext;
}

namespace moravel::gui {

// Reads the shared POM translations (runs on a worker).
using PomTranslationsLoader = std::function<Record()>;
PomTranslationsLoader tech_pack_pom_translations_loader(const TechPackDetailState& state);

void build_tech_pack_pom_tab_with(QWidget* frame, const Record& row, TechPackDetailState& state,
                                  PomTranslationsLoader load);

// The translations the next POM save stores: translation key -> {"vi": text}
// (the changed Translate cells and the translations typed in the grid).
Record tech_pack_pom_pending_translations(const TechPackDetailState& state);
// The translations the POM tab of `state` holds (the loaded store plus what
// was typed); empty before the tab is built.
Record tech_pack_pom_translations_cache(const TechPackDetailState& state);

}  // namespace moravel::gui
