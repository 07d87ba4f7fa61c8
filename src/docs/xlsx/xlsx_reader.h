#pragma once
#include <filesystem>

#include "docs/xlsx/workbook.h"
#include "docs/xlsx/zip_archive.h"

namespace moravel::docs {

struct XlsxReadOptions {
    ZipLimits limits;
    bool images = true;  // false: leave pictures out (readers that want values only)
};

// Reads an .xlsx or .xlsm workbook: values (formulas with their saved
// results), shared, inline and rich strings, resolved styles (theme and
// palette colours as RGB), merges, sizes, hidden rows, pictures, names, page
// setup, freeze panes, filters and validations. Parts it does not know are
// ignored. Throws WorkbookError with a message for the user when the file is
// missing, damaged, unsafe or too large.
Workbook read_xlsx(const std::filesystem::path& path, const XlsxReadOptions& options = {});

}  // namespace moravel::docs
