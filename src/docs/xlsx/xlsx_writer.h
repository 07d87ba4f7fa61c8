#pragma once
#include <filesystem>

#include "docs/xlsx/workbook.h"

namespace moravel::docs {

// Writes the workbook as .xlsx: first to a temporary file in the target's
// folder (created when missing), then renamed over `path`, so that a failed
// write never leaves a half-written workbook. Text cells are always written as
// text; only cells with a formula are formulas. Formulas carry no computed
// values: every workbook written asks to be calculated when opened
// (`<calcPr fullCalcOnLoad="1"/>` in xl/workbook.xml). Throws WorkbookError.
void write_xlsx(const Workbook& workbook, const std::filesystem::path& path);

// Pixel size of a PNG, JPEG, GIF or BMP picture, or {0, 0} when unknown.
struct PictureSize {
    int width = 0;
    int height = 0;
    double x_dpi = 96.0;
    double y_dpi = 96.0;
};
PictureSize picture_size(std::string_view data);

}  // namespace moravel::docs
