/*
 * Carries the layout and cells of one sheet into another in a single pass: sheet properties first,
 * then column and row settings, cells and merged ranges. The source is only read.
 */
#include "domain/production/sheet_layout.h"

namespace moravel::domain::production {

void copy_production_template_sheet_layout(const docs::Sheet& source, docs::Sheet& target) {
    target.default_row_height = source.default_row_height;
    target.default_column_width = source.default_column_width;
    target.page_setup = source.page_setup;
    // The page set-up is copied whole, so header and footer have to be cleared after the
    // assignment.
    target.page_setup.header.clear();
    target.page_setup.footer.clear();
    target.frozen_rows = source.frozen_rows;
    target.frozen_cols = source.frozen_cols;
    target.show_gridlines = source.show_gridlines;
    target.zoom = source.zoom;
    target.right_to_left = source.right_to_left;
    target.tab_color = source.tab_color;
    const int last_row = source.last_row();
    const int last_col = source.last_column();
    for (const auto& [col, info] : source.columns) {
        // Width entries may lie beyond the used cells: with last column 5, an entry for column 9
        // is dropped.
        if (col < 1 || col > last_col) continue;
        target.columns[col] = info;
    }
    for (const auto& [row, info] : source.row_info) target.row_info[row] = info;
    for (const auto& [row, cells] : source.rows()) {
        if (row > last_row) break;
        auto& target_row = target.rows()[row];
        for (const auto& [col, cell] : cells)
            if (col <= last_col) target_row[col] = cell;
    }
    target.merges.insert(target.merges.end(), source.merges.begin(), source.merges.end());
}

}  // namespace moravel::domain::production
