#pragma once
// The BOM list as the page shows it: the columns, filter and sort options,
// the sort keys (stable both ways through the list index), the status line
// and the rows a bulk action targets. Ticks and the selection are kept by
// item id, since results land while the user works.
#include "core/list_helpers.h"
#include "core/list_index.h"
#include "core/record.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::bom {

struct BomColumn {
    std::string_view key;
    std::string_view text_key;  // "UOM" is no key of the catalogue: it shows as it is
    int width;
    bool centred;
    bool stretches;
};
const std::vector<BomColumn>& BOM_COLUMNS();
const ListOptions& BOM_SORT_KEY_OPTIONS();
const ListOptions& BOM_FILTER_FIELD_OPTIONS();
const std::set<std::string, std::less<>>& BOM_DATE_FILTER_FIELDS();
// The eleven fields the "All" search looks through, in order.
const std::vector<std::string>& BOM_SEARCH_FIELDS();

// The cell text of a field ("-" when empty); dates in their display form.
std::string bom_cell_text(const Record& row, std::string_view key);
// "draft", "checking" or "approved": the row's colour.
std::string bom_row_status_tag(const Record& row);
inline std::string bom_check_display(bool ticked) { return ticked ? "[x]" : "[ ]"; }

// The sum of the first number of each row's shortage_qty, units aside.
double bom_visible_shortage(const std::vector<const Record*>& rows);
std::string bom_module_status_text(std::size_t shown, std::size_t total, std::size_t checked, double shortage);

// A row's sort key: the two times by their date-time (unreadable or empty
// ones first), every other field by its lower-cased text.
SortKey bom_sort_value(const Record& row, std::string_view key);
// The index reader of BOM rows held in `rows` (ids, values, sort keys, search and date fields).
ListIndexReader bom_list_index_reader(const std::vector<Record>& rows);

// Copies of the ticked shown rows; none ticked: the selected row alone.
std::vector<Record> bom_target_rows(const std::vector<Record>& rows, const ListIndex& index);
std::string bom_list_status_text(const std::vector<Record>& rows, const ListIndex& index);

}  // namespace moravel::domain::bom
