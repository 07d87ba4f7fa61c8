#pragma once
// The material rows of a production order, built from the production
// consumption version of the style's tech pack: colours, sizes, sub-codes,
// fabric weights and required quantities. Pure functions over one
// MaterialInputs that the data layer reads, bounded, on the runner.
#include "core/record.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::domain::production {

using Records = std::vector<Record>;
using ColorTokens = std::set<std::string>;

// The stored keys of a material row, in order.
const std::vector<std::string>& PRODUCTION_MATERIAL_STORAGE_KEYS();
// Colour words that name no colour.
const std::set<std::string>& PRODUCTION_COMMON_MATERIAL_COLORS();

// ---- scope, colours, sub-codes ---------------------------------------------------
// "all", "by_color" or "by_size".
std::string production_material_usage_scope_key(const Json& value);
// Upper case, runs of other characters than A-Z and 0-9 as one blank, trimmed.
std::string production_normalize_color_token(std::string_view text);
// The tokens of the parts between ",", ";" and "|", common words dropped.
ColorTokens production_color_tokens_from_value(const Json& value);
// Some token equal, or one containing the other; empty sets never match.
bool production_color_token_sets_match(const ColorTokens& a, const ColorTokens& b);
// Whether a consumption line applies to an order of these colours.
bool production_material_line_matches_order_color(const Json& line, const ColorTokens& order_tokens,
                                                  const ColorTokens* style_tokens = nullptr);
// The item code's token, "-", the value's token; the item code alone when either is empty.
std::string production_build_sub_code(const Json& item_code, const Json& value);
// {trim_size, sub_code} of a BOM item.
Records production_trim_size_rows_from_bom_item(const Json& item);
// {color, color_code, sub_code} from a BOM item's payload.
Records production_color_sub_code_rows_from_payload(const Json& item);

// ---- quantities ---------------------------------------------------------------------
using LabelQuantities = std::map<std::string, double>;
// Largest-remainder split of the total (rounded half to even) over the labels.
// `single_label_takes_all`: with no basis, one label alone gets the whole total.
LabelQuantities production_allocate_quantity_by_labels(double total, const LabelQuantities& basis,
                                                       const std::vector<std::string>& labels,
                                                       bool single_label_takes_all = true);
LabelQuantities allocate_production_quantity_by_size(double total, const LabelQuantities& basis,
                                                     const std::vector<std::string>& labels);
// base x consumption x (1 + waste / 100); thread in cones rounded up to whole cones.
double production_required_qty_for_line(const Json& line, double base_qty);

// ---- fabric weight ------------------------------------------------------------------
std::string production_material_fabric_weight_text(const Json& line);
// (number text, unit): "1,250.50 lbs" gives ("1250.5", "LBS").
std::pair<std::string, std::string> split_production_fabric_weight(const Json& value, std::string_view fallback_uom = "");

// ---- stored rows --------------------------------------------------------------------
Records production_load_materials_json(const Json& value);
std::string production_dump_materials_json(const Records& rows);
// One row as the stored copy keeps it (its stored keys' texts, none empty);
// empty for a row that stores nothing.
Json production_stored_material_row(const Json& row);

// ---- sizes ----------------------------------------------------------------------------
std::string production_packing_size_label(const Json& value);
// "petite", "missy" or "women".
std::string production_size_system_for_labels(const std::vector<std::string>& labels);
std::vector<std::string> production_order_sizes_for_system(const std::vector<std::string>& labels);
std::vector<std::string> production_ordered_size_labels(const Records& items);
struct ProductionSizeBreakdown {
    std::vector<std::string> labels;
    LabelQuantities units_per_pack;
    LabelQuantities ordered_units;
};
// Of purchase-order line items with `size_desc`, `pack_qty`, `total_units`.
ProductionSizeBreakdown production_size_breakdown_from_items(const Records& items);

// ---- order contexts -------------------------------------------------------------------
struct ProductionOrderColorContext {
    std::vector<std::string> color_labels;
    LabelQuantities order_qty_by_color;
    LabelQuantities ship_qty_by_color;
};
struct ProductionOrderSizeContext {
    std::vector<std::string> size_labels;
    LabelQuantities order_qty_by_size;
    LabelQuantities ship_qty_by_size;
};
// The order's ship quantity, else its order quantity.
double production_order_base_qty(const Json& order);
ProductionOrderColorContext production_order_color_context(const Json& order, const Records& po_line_items);
ProductionOrderSizeContext production_order_size_context(const Json& order, const Records& po_line_items);
// The order's own colours and those of its line items.
ColorTokens production_order_color_tokens(const Json& order, const Records& po_line_items, bool with_items = true);

// ---- the rows -----------------------------------------------------------------------------
// What the liquidation hands in place of the tech pack.
struct LiquidationStyleContext {
    Records production_lines;
    ColorTokens style_color_tokens;
};

struct MaterialInputs {
    Record order = Record::object();
    // The style's consumption versions, each line completed from its BOM item
    // (empty: the style has no tech pack).
    Records versions;
    // The BOM items the lines name.
    Records bom_items;
    // Upper-case item code -> the item's colour sub-code rows, where read.
    std::map<std::string, Records> color_sub_codes;
    // Colour (upper case, blanks collapsed) -> colour code.
    std::map<std::string, std::string> color_codes;
    // The order's purchase-order line items of its style.
    Records po_line_items;
    // Colour texts of the style's purchase orders.
    std::vector<std::string> style_po_colors;
    std::optional<LiquidationStyleContext> liquidation;
};

// The production version among versions (type, else id, is "production"), or null.
const Json* production_consumption_version(const Records& versions);
Records build_production_material_rows(const MaterialInputs& inputs);

// The style's part of the rows read once (lines, BOM items, sub-codes,
// colour codes), from which each order's rows are built; the inputs' order
// and line items are not read. Gives what build_production_material_rows gives.
class ProductionMaterialRowBuilder {
public:
    explicit ProductionMaterialRowBuilder(const MaterialInputs& style);
    ~ProductionMaterialRowBuilder();
    ProductionMaterialRowBuilder(ProductionMaterialRowBuilder&&) noexcept;
    ProductionMaterialRowBuilder& operator=(ProductionMaterialRowBuilder&&) noexcept;
    Records rows(const Json& order, const Records& po_line_items) const;

    struct Line;

private:
    struct Style;
    std::unique_ptr<Style> style_;
};

// ---- sheet titles ---------------------------------------------------------------------------
// A valid sheet name not yet in `used` ("T", "T 2", "T 3"...), recorded there.
std::string production_safe_sheet_title(std::string_view raw_title, std::set<std::string>& used);

}  // namespace moravel::domain::production
