#pragma once
// A template sheet copied into an empty sheet of another workbook: what a
// production document's sheet takes of its template.
#include "docs/xlsx/workbook.h"

namespace moravel::domain::production {

// Sheet properties, page set-up and margins (without header and footer),
// freeze panes, grid lines, zoom, column widths up to the last used column,
// row heights, every cell from A1 to the last used cell (value, formula,
// style, link, comment) and the merged ranges. Pictures, charts, validations,
// print areas and filters stay behind.
void copy_production_template_sheet_layout(const docs::Sheet& source, docs::Sheet& target);

}  // namespace moravel::domain::production
