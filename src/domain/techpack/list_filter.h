#pragma once
// The rules of the tech-pack list: its columns, filter fields and sort keys,
// what a filter compares and a sort orders by, the cell texts, and the season
// choices of the style dialogs. The list page keeps the shown rows, ticks and
// selection by style code.
#include "core/list_helpers.h"
#include "core/record.h"
#include "domain/techpack/rows.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::techpack {

const ListOptions& TECH_PACK_SORT_KEY_OPTIONS();
// "__all__" first, then the sort keys.
const ListOptions& TECH_PACK_FILTER_FIELD_OPTIONS();
const std::set<std::string, std::less<>>& TECH_PACK_DATE_FILTER_FIELDS();

enum class ColumnAlign { Left, Center };
struct TechPackColumn {
    std::string_view key;
    std::string_view text_key;
    int width;
    ColumnAlign align;
};
// The image column "#0" first, then the 19 data columns.
const std::vector<TechPackColumn>& TECH_PACK_COLUMNS();
// The 19 fields an all-fields search looks through, in order.
const std::vector<std::string>& TECH_PACK_SEARCH_FIELDS();

// `updated_at` falls back to `last_updated`; any other field is the row's own.
Json tech_pack_filter_field_value(const Record& fields, std::string_view field);
bool tech_pack_row_matches_filter(const Record& fields, const ListFilter& filter);
SortKey tech_pack_sort_value(const Record& fields, std::string_view sort_key);
// The 19 cell texts of a row, the tick cell from `ticked`.
std::vector<std::string> build_tech_pack_tree_values(const Record& fields, bool ticked);
// The same without the tick cell (the list paints its check box).
std::vector<std::string> tech_pack_cell_texts(const Record& fields);
inline std::string tech_pack_check_display(bool ticked) { return ticked ? "[x]" : "[ ]"; }

// Season choices from the rows, records, costing rows and order rows.
std::vector<std::string> collect_existing_tech_pack_season_options(const TechPackRows& rows,
                                                                   const std::vector<RecordPtr>& library,
                                                                   const std::vector<CostingRowPtr>& costing_items,
                                                                   const Records& order_rows);

}  // namespace moravel::domain::techpack
