#pragma once
// The BOM list as the page shows it: the columns, filter and sort options,
// which rows pass the filters in force and in which order (stable both ways),
// the status line and the rows a bulk action targets. Ticks and the selection
// are kept by item id, since results land while the user works.
#include "core/list_helpers.h"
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
bool bom_row_matches_filter(const Record& row, const ListFilter& filter);
// "draft", "checking" or "approved": the row's colour.
std::string bom_row_status_tag(const Record& row);
inline std::string bom_check_display(bool ticked) { return ticked ? "[x]" : "[ ]"; }

// The sum of the first number of each row's shortage_qty, units aside.
double bom_visible_shortage(const std::vector<const Record*>& rows);
std::string bom_module_status_text(std::size_t shown, std::size_t total, std::size_t checked, double shortage);

// The rows the page holds, the filters and sort in force, the ticks and the
// selection, with the texts the filters read computed once per row.
class BomListView {
public:
    // Replaces the rows (sanitised by the caller); ticks of ids no longer loaded go.
    void set_rows(std::vector<Record> rows);
    // A stored row: replaces the row of its id (overlaid) or is added at the end.
    void upsert_row(const Record& row);
    const std::vector<Record>& rows() const { return rows_; }

    void set_filters(std::vector<ListFilter> filters) { filters_ = std::move(filters); }
    void set_sort(ListSort sort) { sort_ = std::move(sort); }
    const ListSort& sort() const { return sort_; }
    // Filters and sorts; the shown rows are positions in rows().
    void apply();
    const std::vector<std::size_t>& shown() const { return shown_; }
    const Record& shown_row(std::size_t position) const { return rows_[shown_[position]]; }
    std::optional<std::size_t> shown_position_of(const std::string& item_id) const;
    const Record* row_by_id(const std::string& item_id) const;

    // ---- ticks and selection, by item id
    const std::set<std::string>& ticked() const { return ticked_; }
    bool is_ticked(const std::string& item_id) const { return ticked_.contains(item_id); }
    void toggle_tick(const std::string& item_id);
    void set_ticked(const std::string& item_id, bool ticked);
    void untick(const std::vector<std::string>& item_ids);
    // The heading click: all visible ticked -> untick them, else tick them all.
    void toggle_visible_ticks();
    std::string selected_id;

    // Copies of the ticked shown rows; none ticked: the selected row alone.
    std::vector<Record> target_rows() const;
    std::string status_text() const;

private:
    const std::string& search_text(std::size_t row) const;
    std::vector<Record> rows_;
    std::map<std::string, std::size_t, std::less<>> position_by_id_;
    mutable std::vector<std::string> search_texts_;  // lower-cased "All" texts, made on first use
    std::vector<ListFilter> filters_;
    ListSort sort_{"created_at", "desc"};
    std::vector<std::size_t> shown_;
    std::map<std::string, std::size_t, std::less<>> shown_position_;
    std::set<std::string> ticked_;
};

}  // namespace moravel::domain::bom
