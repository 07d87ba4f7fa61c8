#pragma once
// Draws the first columns of a workbook sheet as the spreadsheet shows it:
// column widths and row heights, merged cells, solid fills, borders, text
// with its font size, weight, colour, alignment and word wrap, and the
// pictures. Onto an image for previews, onto one A4 page of a PDF (in points,
// the fonts embedded) for printing. No widget: safe on a worker thread.
#include "docs/xlsx/workbook.h"

#include <QImage>

#include <filesystem>
#include <vector>

namespace moravel::gui {

// Pages larger than this many pixels are refused, not drawn.
inline constexpr qint64 SHEET_RENDER_MAX_PIXELS = 40'000'000;
inline constexpr double SHEET_PREVIEW_SCALE = 1.35;
inline constexpr int SHEET_RENDER_LAST_COL = 9;  // A to I

// The last row (1 at least) holding a value, a solid fill, a border or a
// picture in the first `last_col` columns: formatting alone far down the
// sheet draws nothing.
int sheet_last_drawn_row(const docs::Sheet& sheet, int last_col = SHEET_RENDER_LAST_COL);

// Edges of the grid in unscaled pixels: columns 0..last_col, rows 0..last_row.
struct SheetGrid {
    std::vector<int> x;
    std::vector<int> y;
};
SheetGrid sheet_grid(const docs::Sheet& sheet, int last_row, int last_col = SHEET_RENDER_LAST_COL,
                     double scale = 1.0);

// The page as an RGB image at `scale`. AppError when it would exceed the pixel cap.
QImage render_sheet_image(const docs::Sheet& sheet, double scale = SHEET_PREVIEW_SCALE,
                          int last_col = SHEET_RENDER_LAST_COL);
// One A4 portrait page, the grid fitted within 18-point margins and centred;
// written beside the target and renamed over it. AppError when it cannot be written.
void write_sheet_pdf(const docs::Sheet& sheet, const std::filesystem::path& pdf_path,
                     int last_col = SHEET_RENDER_LAST_COL);

}  // namespace moravel::gui
