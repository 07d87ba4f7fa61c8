#pragma once
// Cell references inside formula texts.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "docs/xlsx/workbook.h"

namespace moravel::docs {

struct FormulaRef {
    CellRef cell;
    bool row_absolute = false;
    bool col_absolute = false;
    std::string sheet;  // the sheet named before "!", unquoted; empty for the formula's own sheet
};

// Rebuilds a formula with each cell reference replaced by what `fn` returns
// (nullopt: "#REF!"). Text literals are left alone.
std::string rewrite_formula_refs(std::string_view formula,
                                 const std::function<std::optional<CellRef>(const FormulaRef&)>& fn);

// Moves the relative references of a formula by whole rows and columns, as a
// spreadsheet does when it fills a formula down or across.
std::string shift_formula(std::string_view formula, int rows, int cols);

}  // namespace moravel::docs
