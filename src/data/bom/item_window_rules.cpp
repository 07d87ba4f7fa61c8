/*
 * Gives the supplier rows to callers that need only the list: it runs the supplier load and passes
 * on nothing else of its result.
 */
#include "data/bom/item_window_rules.h"

#include "core/style_code.h"
#include "core/text.h"
#include "domain/bom/color_library.h"
#include "data/bom/color_library.h"
#include "domain/bom/record.h"
#include "domain/bom/suppliers.h"
#include "data/bom/suppliers.h"

#include <algorithm>
#include <set>

namespace moravel::data::bom {

std::vector<Record> load_bom_supplier_rows(const data::DataContext& ctx) {
    return load_supplier_rows_from_source(ctx).rows;
}

}  // namespace moravel::data::bom
