#pragma once
// Carton stickers: one sheet per colour of each production order, each a copy
// of the template sheet of the order's store with the PO number, the colour,
// up to four sizes, the master cartons and the odd carton filled in. Pure
// functions over the template workbook and copies of the orders.
#include "core/record.h"
#include "docs/xlsx/workbook.h"
#include "domain/production/detail_colors.h"
#include "domain/production/packing_list.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::production {

// The digits of a text without leading zeros ("00123" -> "123"); all zeros
// stay as written; no digits: "" (which matches nothing).
std::string production_store_code(std::string_view text);
// The first sheet whose trimmed title begins with "STORE" (any case) and
// carries the store's code, or nullptr.
const docs::Sheet* production_store_template_sheet(const docs::Workbook& book, std::string_view store);
// The title a store's sheet is looked for by: "STORE 123".
std::string production_store_sheet_title(std::string_view store);

// "Master carton: 24pcs\nInner packs: 6pcs/4ppk", "Master carton: 24pcs" or "Master carton:".
std::string production_carton_sticker_pack_text(double carton_units, double units_per_pack);

// Fills a copy of a store sheet for one order and one of its colours;
// `order_items` are all the order's line items.
void fill_production_carton_sticker_sheet(docs::Sheet& sheet, const Record& order, const ProductionColorSummary& color,
                                          const std::vector<Record>& order_items,
                                          const std::string& template_name = {},
                                          const std::string& template_sheet = {});

struct ProductionCartonStickersBuilt {
    docs::Workbook workbook;
    int sheets = 0;
    // Stores without a sheet (trimmed, "-" for none), in code-point order,
    // and the sheet titles looked for.
    std::vector<std::string> missing_stores;
    std::vector<std::string> missing_titles;
};
// Orders whose store has no sheet are passed over and named. Throws
// ProductionTemplateCellError for a cell under a merge.
ProductionCartonStickersBuilt build_production_carton_sticker_workbook(const docs::Workbook& template_book,
                                                                       const std::vector<ProductionDocumentOrder>& orders,
                                                                       const std::string& template_name = {});

}  // namespace moravel::domain::production
