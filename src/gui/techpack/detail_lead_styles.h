#pragma once
// Lead and baby styles in the detail window: the baby-style panel of the
// Overview, the add dialog and the removal of a link. A removal shows at
// once, saves on a worker and is undone in the library, the list, an open
// window and the panel when the save fails.
#include "core/record.h"
#include "domain/techpack/rows.h"
#include "gui/techpack/detail_state.h"

#include <QPointer>

#include <string>
#include <vector>

class QPushButton;
class QWidget;

namespace moravel::gui {

inline constexpr const char* TECH_PACK_DETAIL_SAVE_ACTION = "action.tech_pack.detail_save";

// The application's in-memory tech-pack library (empty without the module).
std::vector<domain::techpack::RecordPtr> tech_pack_detail_library(const TechPackDetailState& state);
// Whether the signed-in user may change tech-pack records here.
bool tech_pack_detail_may_save(const TechPackDetailState& state);
// Puts a stored record into the library, its list row and the window's row
// when the window shows that style.
void put_tech_pack_detail_record(TechPackDetailState& state, const Record& record);

void open_add_tech_pack_baby_style_dialog(const Record& lead_row, TechPackDetailState& state, QWidget* anchor);
void invoke_remove_tech_pack_baby_style_link(const Record& lead_row, const std::string& baby_style_code,
                                             TechPackDetailState& state, QPushButton* button);
void remove_tech_pack_baby_style_link(const Record& lead_row, const std::string& baby_style_code,
                                      TechPackDetailState& state);
void refresh_tech_pack_baby_style_panel(const Record& row, TechPackDetailState& state);

// The panel's "+" button and the dialog last opened (tests and placement).
QPushButton* tech_pack_baby_style_add_button(const TechPackDetailState& state);

}  // namespace moravel::gui
