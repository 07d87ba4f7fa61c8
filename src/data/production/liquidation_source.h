#pragma once
// What a liquidation command reads and writes, on the runner: one style's
// inputs read once for every order, the template, and the save of every
// order of a window in one request.
#include "core/record.h"
#include "core/record_edits.h"
#include "core/text_catalog.h"
#include "data/context.h"
#include "data/record_stores.h"
#include "domain/production/liquidation_rules.h"

#include <filesystem>
#include <string>
#include <vector>

namespace moravel::data::production {

// The style's tech pack, its BOM items and colours read once; each order's
// purchase-order lines. A tech pack that cannot be read (the server out of
// reach) throws with the reason: the worksheet would show no rows.
domain::production::LiquidationStyleInputs load_production_liquidation_inputs(const DataContext& ctx,
                                                                              const std::vector<Record>& orders,
                                                                              const Snapshot& po_orders);

struct LiquidationTemplate {
    docs::Sheet sheet;
    // Empty when the set template is used; else why the built-in one is.
    std::string note;
};
// The first sheet of the liquidation template (fetched again each time);
// a template that cannot be had or opened gives the built-in one and says why.
LiquidationTemplate load_production_liquidation_template(const DataContext& ctx, const std::filesystem::path& data_dir,
                                                         const std::filesystem::path& templates_dir,
                                                         const TextCatalog& texts);

// One order of a window's save: the order as the tab opened it, and its changed fields.
struct LiquidationOrderSave {
    Record order;
    RecordEdits edits;
};
struct LiquidationSaved {
    // The orders sent with the overlays the server stored laid over them,
    // normalised, in the order sent.
    std::vector<Record> orders;
    std::vector<Record> siblings;  // overlays of the same style and season given the shared values
};
// Every changed order in one request, each with its identity and the values
// its cartons are derived beside, never whole; a conflict throws the server's 409
// naming the order and field, and nothing is stored.
LiquidationSaved save_production_liquidation(const DataContext& ctx, std::vector<LiquidationOrderSave> orders,
                                             const std::vector<Record>& siblings);

}  // namespace moravel::data::production
