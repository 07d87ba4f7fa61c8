#pragma once
// Production orders built from the purchase orders: one per style row of the
// latest order versions, filled from the order and its line items, with the
// style's season and lead style, and the users' overlays laid over them. Plain
// functions over rows the caller read: a load runs them on its worker.
#include "core/record.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::domain::production {

// The line items of an order row's `raw_json` (its `items`, else, only when
// `items` holds something other than a list, its `line_items`).
std::vector<Record> production_order_line_items(const Json& order_row);
// The items of a style (all of them when none is of the style, or the style is empty).
std::vector<Record> production_items_for_style(const std::vector<Record>& items, std::string_view style);
// The style's colours in item order, each once without regard to case, joined by ", ".
std::string production_style_color_summary(const std::vector<Record>& style_items);
// (size range, size scale): sizes in size order joined by "-", and the pack
// quantity of each; items without sizes give the row's own texts.
std::pair<std::string, std::string> production_style_size_summary(const Json& order_row,
                                                                  const std::vector<Record>& style_items);
// The style's units over its items, else the row's `total_qty`.
std::string production_style_order_qty(const Json& order_row, const std::vector<Record>& style_items);
// "", "n/a", "-", "--" and "N/A", compared exactly.
bool production_is_missing_text(std::string_view text);

// The parent of each style (upper-case letters and digits) from tech-pack rows,
// the first row of a style winning.
using ProductionParentLookup = std::map<std::string, std::string>;
ProductionParentLookup production_parent_lookup(const std::vector<const Json*>& tech_pack_rows);

// What the build asks of the tech-pack side for a style the row gives no season.
using ProductionSeasonLookup = std::function<std::string(const std::string& style)>;

// One order from one source row, `line_index` its 1-based place among them.
Record build_production_row_from_po(const Json& source_row, int line_index, const ProductionParentLookup& parents,
                                    const ProductionSeasonLookup& season_of);
// Every order, in the order of the source rows, each with its overlay and the
// values its style and season share.
std::vector<Record> build_production_rows(const std::vector<Json>& source_rows, const std::vector<Record>& overlays,
                                          const ProductionParentLookup& parents,
                                          const ProductionSeasonLookup& season_of);

}  // namespace moravel::domain::production
