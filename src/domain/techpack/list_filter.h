#pragma once
// The tech-pack list as the page shows it: which rows pass the committed
// filters, in which order, their cell texts, the ticks and the selection
// (both kept by style code, since loads land while the user works), and the
// season choices of the style dialogs. Owned by the user-interface thread.
#include "core/list_helpers.h"
#include "core/list_index.h"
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
inline std::string tech_pack_check_display(bool ticked) { return ticked ? "[x]" : "[ ]"; }

// Season choices from the rows, records, costing rows and order rows.
std::vector<std::string> collect_existing_tech_pack_season_options(const TechPackRows& rows,
                                                                   const std::vector<RecordPtr>& library,
                                                                   const std::vector<RecordPtr>& costing_items,
                                                                   const Records& order_rows);

class TechPackListState {
public:
    TechPackListState();
    TechPackListState(const TechPackListState&) = delete;
    TechPackListState& operator=(const TechPackListState&) = delete;

    // ---- rows
    // Replaces all rows; ticks and selection stay (by style code).
    void set_rows(TechPackRows rows);
    const TechPackRows& rows() const { return rows_; }

    // ---- filters and sort
    void set_sort(ListSort sort) { sort_ = std::move(sort); }
    const ListSort& sort() const { return sort_; }
    // Keeps the rows that pass every filter, sorted stably by the sort key.
    void apply(const std::vector<ListFilter>& filters) { index_.apply(filters, sort_); }
    std::size_t shown_count() const { return index_.shown_count(); }
    const TechPackListRow& shown_row(std::size_t position) const { return rows_[index_.shown_row(position)]; }
    std::vector<std::string> shown_style_codes() const { return index_.shown_ids(); }
    // The position of a style among the shown rows.
    std::optional<std::size_t> shown_position(std::string_view style_code) const {
        return index_.shown_position(style_code);
    }
    std::vector<std::string> cell_texts(std::size_t position) const;

    // ---- ticks
    const std::set<std::string, std::less<>>& checked_styles() const { return index_.ticked_ids(); }
    bool is_checked(std::string_view style_code) const { return index_.is_ticked(style_code); }
    void toggle_tick(std::string_view style_code) { index_.toggle_tick(style_code); }
    // Ticks every shown style, or unticks them all when all are ticked.
    void toggle_shown_ticks() { index_.toggle_shown_ticks(); }
    // Returns whether the style was ticked.
    bool untick(std::string_view style_code) { return index_.untick(style_code); }
    // Only styles that still have a row keep their ticks.
    void prune_ticks() { index_.prune_ticks(); }

    // ---- selection
    void select_style(std::string style_code) { index_.select(std::move(style_code)); }
    const std::string& selected_style() const { return index_.selected_id(); }
    // The selected row when it is shown.
    const TechPackListRow* selected_row() const;

private:
    TechPackRows rows_;
    ListSort sort_{"created_at", "desc"};
    // Filters, sort keys, ticks and selection by style code, over rows_.
    ListIndex index_;
};

}  // namespace moravel::domain::techpack
