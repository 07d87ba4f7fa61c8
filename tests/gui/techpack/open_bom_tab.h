#pragma once
// A style's tech-pack detail window opened from the list on its BOM tab, and a
// count of the tab's ARTWORK item rows (a section's heading row has no type):
// what a test sees of records stored while the window stays open.
#include "gui/shell/moravel_app.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/data_table.h"
#include "gui/gui_app.h"

#include <QPointer>

#include <gtest/gtest.h>

namespace moravel::test {

inline QPointer<gui::TechPackDetailWindow> open_style_bom_tab(gui::TechPackModule& tech_packs, MoravelApp& app,
                                                              const std::string& style) {
    EXPECT_TRUE(tech_packs.focus_tech_pack_style_in_list(style, true));
    QPointer<gui::TechPackDetailWindow> window = gui::find_tech_pack_detail_window(app, style);
    if (!window) return window;
    window->notebook()->setCurrentWidget(window->tab_frame("bom"));
    EXPECT_TRUE(wait_until([&] { return window && window->build_count("bom") == 1; }));
    return window;
}

inline int bom_tab_artwork_rows(gui::TechPackDetailWindow* window) {
    if (!window) return -1;
    const auto tables = window->tab_frame("bom")->findChildren<gui::DataTable*>();
    if (tables.isEmpty()) return 0;
    gui::DataTableModel* model = tables.last()->table_model();
    int items = 0;
    for (int row = 0; row < model->rowCount(); ++row) items += model->value(row, "type") == "ARTWORK";
    return items;
}

}  // namespace moravel::test
