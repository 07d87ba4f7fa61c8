#pragma once
// The colours of a production order as its detail window shows them: the
// purchase-order line items grouped by colour, one summary per colour
// (sizes, pack ratio, order and ship quantity, over and short shipment), the
// ship quantity a user keeps per colour in `color_quantity_json`, and the
// live carton figures of the Packing tab.
#include "core/record.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::domain::production {

inline constexpr const char* PRODUCTION_NO_COLOR_LABEL = "No Color";

// The first of `mfg_color`, `color`, `color_label` not empty before trimming,
// trimmed; "No Color" when that gives nothing.
std::string production_line_item_color_label(const Json& item);
// The label trimmed, lower-cased, inner blanks collapsed; "no color" for nothing.
std::string production_color_storage_key(std::string_view label);

struct ProductionColorGroup {
    std::string label;  // as first written
    std::vector<Record> items;
};
// Maps only; groups by the label without regard to case, sorted by it.
std::vector<ProductionColorGroup> production_group_line_items_by_color(const std::vector<Record>& items);

// colour storage key -> {"ship_qty": text}. Anything unreadable is the empty map.
Record load_production_color_quantity_map(const Json& row);
// Compact JSON in the map's order, empty values and colours left out; "" for nothing.
std::string dump_production_color_quantity_map(const Json& map);

struct ProductionColorSummary {
    std::string color_key;
    std::string color_label;
    std::vector<Record> items;
    std::vector<std::string> size_labels;
    std::map<std::string, double> pack_qty_by_size;
    std::map<std::string, double> order_qty_by_size;
    std::string unit_per_pack;
    std::string size_range;
    std::string size_scale;
    std::string order_qty;
    std::string ship_qty;  // the stored one when above 0, else the order quantity
    std::string over_short_ship_qty;
    std::string over_short_ship_percent;
};
ProductionColorSummary production_color_summary_from_items(const std::string& label, const std::vector<Record>& items,
                                                           const Record& row);
// One per colour group of the order's line items, in group order.
std::vector<ProductionColorSummary> production_color_summaries(const Record& row, const std::vector<Record>& items);

// (ship − order as number text, the same in percent of the order with "%",
// "" when the order is 0).
std::pair<std::string, std::string> production_over_short(std::string_view ship_qty, std::string_view order_qty);

// The order's ship quantity from its colours' texts: their sum, "" when 0.
std::string production_colors_ship_qty(const std::vector<std::string>& ship_texts);

struct ProductionPacking {
    std::string carton_qty;
    std::string odd_carton_qty;
    std::string odd_carton_dimension;
};
// Full cartons, the odd quantity and the odd carton's size; all empty when
// either number is 0 or empty.
ProductionPacking production_packing_of(std::string_view ship_qty, std::string_view unit_per_carton);

}  // namespace moravel::domain::production
