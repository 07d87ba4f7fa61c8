#pragma once
#include <filesystem>

#include "docs/xlsx/workbook.h"

namespace moravel::docs {

// Reads a legacy Excel 97-2003 workbook (.xls): sheet names and cell values.
// Dates come as serial day numbers of the workbook's own date system
// (`Workbook::date1904`), shown with a date format so that `Cell::is_date`
// knows them. Styles, merges and sizes are not read. Throws WorkbookError.
Workbook read_xls(const std::filesystem::path& path);

}  // namespace moravel::docs
