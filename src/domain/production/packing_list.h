#pragma once
// The packing list: one sheet per colour of each production order, each a
// copy of the template's first sheet with the carton rows, the size columns,
// the shipped and ordered quantities by size and the totals written in.
// Pure functions over the template workbook and copies of the orders with
// their purchase-order line items; the command reads those on the runner.
#include "core/errors.h"
#include "core/record.h"
#include "docs/xlsx/workbook.h"
#include "domain/production/detail_colors.h"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::production {

// An order and the line items of its style, as a document covers it.
struct ProductionDocumentOrder {
    Record order = Record::object();
    std::vector<Record> items;
};

// A cell the fill writes lies hidden under a merged range of the template.
class ProductionTemplateCellError : public AppError {
public:
    ProductionTemplateCellError(std::string template_name, std::string sheet, std::string cell);
    std::string template_name, sheet, cell;
};

// The order's colours as the documents take them: its colour summaries, or,
// without line items, one of its own colour ("No Color") with its ship quantity.
std::vector<ProductionColorSummary> production_document_colors(const Record& order, const std::vector<Record>& items);
// A copy of the order for one colour: `color`, `ship_qty` (the colour's,
// else the order's), `_packing_color_label`, `_packing_color_items`, and the
// cartons of that quantity (none when it or the units per carton is 0).
Record production_packing_working_copy(const Record& order, const ProductionColorSummary& color);

// "60 x 48 x 25 (cm)" -> "60*48*25"; a text of fewer than three parts stays as given.
std::string production_excel_carton_dimension(std::string_view dimension);
// Cartons x length x width x height in cubic metres; 0 unless three positive parts and cartons.
double production_carton_cbm_value(double cartons, std::string_view dimension);

struct ProductionPackingColumns {
    int unit = 13;
    int per_carton = 14;
    int total_units = 15;
    int dimension = 16;
    int cbm = 17;
    int remark = 18;
};
// Inserts the size columns past the template's three before column M (each
// taking the width of column L and the styles of its rows 1 to 39).
ProductionPackingColumns prepare_production_packing_sheet_columns(docs::Sheet& sheet, int size_count);

// Fills a copy of the template sheet from a working copy; `order_items` are
// all the order's line items. `template_name` names the template in a failure.
void fill_production_packing_sheet(docs::Sheet& sheet, const Record& working, const std::vector<Record>& order_items,
                                   const docs::DateTime& now, const std::string& template_name = {},
                                   const std::string& template_sheet = {});

struct ProductionPackingListBuilt {
    docs::Workbook workbook;
    int sheets = 0;
};
// One sheet per colour of each order, in order, named from the style, the PO
// number and the colour. Throws ProductionTemplateCellError for a cell under a merge.
ProductionPackingListBuilt build_production_packing_list_workbook(const docs::Workbook& template_book,
                                                                  const std::vector<ProductionDocumentOrder>& orders,
                                                                  const docs::DateTime& now,
                                                                  const std::string& template_name = {});

// The local date and time now.
docs::DateTime production_document_now();
// "packing_list_20261217_101500.xlsx"
std::string production_document_file_name(std::string_view prefix);

// ---- cell writes shared by the documents ------------------------------------------------
namespace document_cells {
struct Target {
    docs::Sheet& sheet;
    const std::string& template_name;
    const std::string& template_sheet;
    int inserted_after = 0;  // columns inserted after column L: cells right of them came from further left
    int inserted = 0;
};
void text(const Target& at, int row, int col, std::string value);
void number(const Target& at, int row, int col, double value);
void formula(const Target& at, int row, int col, const std::string& formula, docs::CellValue cached);
// A number, or empty text for 0.
void number_or_blank(const Target& at, int row, int col, double value);
}  // namespace document_cells

}  // namespace moravel::domain::production
