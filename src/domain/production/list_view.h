#pragma once
// The production orders as the Production page lists them: the columns, the
// filter fields and sort keys, a row's sort key, the status line, the
// picture a row shows and the orders a delete targets. Ticks and the
// selection are kept by record id, since results land while the user works.
#include "core/list_helpers.h"
#include "core/record.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::production {

struct ProductionColumn {
    std::string_view key;
    int width;
};
// The 32 columns after the picture, `select_flag` (the ticks) first.
const std::vector<ProductionColumn>& PRODUCTION_COLUMNS();
inline constexpr int PRODUCTION_IMAGE_COLUMN_WIDTH = 96;
// The text key of a field's heading: its own key, else the English label
// shows (production_field_label).
std::string_view production_field_text_key(std::string_view key);
// "__all__", `image_path`, then every column but the ticks: 33 fields.
const ListOptions& PRODUCTION_FILTER_FIELD_OPTIONS();
const std::set<std::string, std::less<>>& PRODUCTION_DATE_FILTER_FIELDS();
const ListOptions& PRODUCTION_SORT_KEY_OPTIONS();
const std::set<std::string, std::less<>>& PRODUCTION_NUMERIC_SORT_FIELDS();
// What the "All" filter looks through: `image_path` and every column but the ticks.
const std::vector<std::string>& PRODUCTION_SEARCH_FIELDS();

// A row's sort key: the date fields as dates (`created_at` and `updated_at`
// with their time; unreadable ones first), the quantities as numbers,
// everything else by its lower-cased text. Any column sorts, not only the
// sort keys of the bar.
SortKey production_sort_value(const Record& row, std::string_view key);

// "Production: {shown}/{total} | Export checked: {checked} | Order Qty: {order_qty} | Ship Qty: {ship_qty}",
// the sums over the shown orders.
std::string production_module_status_text(std::size_t shown, std::size_t total, std::size_t checked,
                                          const std::vector<const Record*>& shown_rows);
// The same from the sums of the shown orders' quantities, which a page keeps
// per row so that a sort, which shows the same orders, reads no quantity again.
struct ProductionQuantities {
    double order_qty = 0, ship_qty = 0;
};
ProductionQuantities production_row_quantities(const Record& row);
std::string production_status_text_with_sums(std::size_t shown, std::size_t total, std::size_t checked,
                                            const ProductionQuantities& sums);

// The picture of each style (upper-case letters and digits) from tech-pack
// records: the first record of a style gives its `image_path`, else its
// `preview_image_path`; a style whose first record has neither has none.
std::map<std::string, std::string> production_style_pictures(const std::vector<const Json*>& tech_pack_records);
// An order's picture: its own `image_path`, else its style's.
std::string production_picture_reference(const Record& row, const std::map<std::string, std::string>& style_pictures);

// The orders a delete names: the ticked ids, else the selected one, each as
// {record_id, updated_at} as the list loaded it, in the order given; ids
// no longer listed are left out.
std::vector<Record> production_delete_targets(const std::vector<std::string>& ticked_ids,
                                              const std::string& selected_id,
                                              const std::function<const Record*(const std::string&)>& row_of);

// ---- the purchase-order detail of an order ----------------------------------------------
// The line items (maps) of the order's style: those whose `mfg_style` (else
// `style_code`) reduces to the order's style, or all when none does or the
// order has no style.
std::vector<Record> production_detail_line_items(const Record& order, const Json& detail_items);
// The sum of the items' non-zero `pack_qty`, "0" when none has one.
std::string production_unit_per_pack_of(const std::vector<Record>& items);

}  // namespace moravel::domain::production
