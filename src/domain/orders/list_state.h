#pragma once
// The purchase-order list as the module holds it: versions, display rows, the
// rows shown after filters and sort, ticks, selection and the footer total.
// Owned by the user-interface thread; workers hand it whole results.
#include "core/list_helpers.h"
#include "core/record.h"
#include "domain/orders/versions.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::domain::orders {

// The field lists of the filters, in their order (26, all fields first).
extern const ListOptions PO_FILTER_FIELD_OPTIONS;
// Filters on these take a date range instead of a search text.
extern const std::set<std::string, std::less<>> PO_DATE_FILTER_FIELDS;
// The sort list is the shell's PO_SORT_KEY_OPTIONS(); `season`, `created_at`
// and `updated_at` come from headings only.
// The 28 list columns, in order.
extern const std::vector<std::string_view> PO_TREE_COLUMNS;

// Digits of the query without leading zeros equal those of the row's po_number.
bool po_number_matches_filter_query(const Record& row, std::string_view query);
// The row's value of a filter field.
Json po_filter_field_value(const Record& row, std::string_view field);
// The fields an all-fields search looks through, in order.
extern const std::vector<std::string> PO_SEARCH_FIELDS;
// The stored texts that an all-fields search looks through, lower-cased,
// joined by single blanks.
std::string po_all_fields_text(const Record& row);

// One filter in force: a search text on a field (or all fields), or a date range.
struct PoFilterItem {
    std::string field = std::string(ALL_FIELDS_KEY);
    std::string query;
    std::string from;
    std::string to;
    bool operator==(const PoFilterItem&) const = default;
};
// `all_text` is po_all_fields_text of the row when the caller has it.
bool po_row_matches_filter(const Record& row, const PoFilterItem& filter, const std::string* all_text = nullptr);

// The sort value of a row under a sort key (unknown keys: po_number as text).
SortKey po_sort_value(const Record& row, std::string_view sort_key);

// The sort keys of every display row under one sort key, in row order. The
// worker that builds the lists makes them, so that showing the lists sorts
// without making a key on the user-interface thread.
struct OrderSortKeys {
    std::string sort_key;
    std::vector<SortKey> keys;
};
OrderSortKeys make_order_sort_keys(const Records& display_rows, std::string_view sort_key);

// A number of a total: commas removed, trimmed; unreadable or not finite is 0.
double po_total_number(const Json& value);
// A whole total as is, else two decimals without trailing zeros ("12.5").
std::string format_po_total(double total);

// A filter line: what is typed or chosen, and what was committed.
struct PoFilterLine {
    std::string field = std::string(ALL_FIELDS_KEY);
    std::string query;
    std::string from;
    std::string to;
    std::string committed_field = std::string(ALL_FIELDS_KEY);
    std::string committed_query;
    std::string committed_from;
    std::string committed_to;
    // The typed values become the committed ones, trimmed.
    void commit();
    // The filter item it gives, when active.
    std::optional<PoFilterItem> active_item() const;
};

// A row's marks in the list: the missing-data mark and its status.
struct PoRowMarks {
    bool missing = false;
    std::string status;  // "draft", "checking" or "approved"
};
PoRowMarks po_row_marks(const Record& row);

class OrderListState {
public:
    // ---- the lists
    // Replaces versions and display rows (a reload or a season refresh) and
    // drops the ticks of orders no longer listed. Does not apply the filters.
    // Sort keys made for these display rows are kept for the apply. The
    // replaced lists are freed on a worker once the next apply has sorted.
    void set_lists(OrderLists lists, OrderSortKeys sort_keys = {});
    // Waits until the lists replaced so far have been freed; false on time-out.
    static bool wait_replaced_freed(std::chrono::milliseconds timeout);
    // Hands the replaced lists to the worker that frees them, once nothing shows them.
    void free_replaced();
    const Records& all_order_versions() const { return versions_; }
    const Records& all_orders() const { return display_rows_; }

    // ---- filters and sort
    PoFilterLine& primary_filter() { return primary_; }
    const PoFilterLine& primary_filter() const { return primary_; }
    std::vector<PoFilterLine>& extra_filters() { return extra_; }
    const std::vector<PoFilterLine>& extra_filters() const { return extra_; }
    // Enter in any filter entry: every line's typed values become committed.
    void commit_filters();
    // Every filter back to all fields and empty; extra rows removed.
    void clear_filters();
    std::vector<PoFilterItem> active_filters() const;
    const ListSort& sort() const { return sort_; }
    void set_sort(ListSort sort) { sort_ = std::move(sort); }
    // A heading click on a sorting column (the export column ticks instead).
    void sort_by_heading(std::string_view column) { sort_ = sort_after_heading_click(sort_, column); }

    // Keeps the rows that pass every active filter, sorted stably in both
    // directions, and sums the footer total.
    void apply();
    std::size_t shown_count() const { return shown_.size(); }
    const Record& shown_row(std::size_t index) const { return display_rows_[shown_[index]]; }
    // filtered_orders: copies of the shown rows, in order.
    Records filtered_orders() const;
    double filtered_total() const { return filtered_total_; }
    std::string filtered_total_text() const { return format_po_total(filtered_total_); }

    // ---- cells
    // The 28 cell texts of a shown row, in the column order.
    std::vector<std::string> cell_texts(std::size_t shown_index) const;
    // The texts of a display row after the export column, in the column order.
    std::vector<std::string> row_texts(std::size_t row) const;
    PoRowMarks row_marks(std::size_t shown_index) const;
    std::string export_flag_value(std::int64_t order_id) const;

    // ---- ticks and selection
    const std::set<std::int64_t>& checked_order_ids() const { return checked_; }
    void set_checked_order_ids(std::set<std::int64_t> ids) { checked_ = std::move(ids); }
    // Ticks or unticks the order of a list item; all its style rows follow.
    void toggle_tick(std::string_view item_id);
    // Ticks every shown order, or unticks them all when all are ticked.
    void toggle_shown_ticks();
    void untick(std::int64_t order_id) { checked_.erase(order_id); }
    // Selects a list item: its order id and, for a single-style row, its style.
    std::optional<std::int64_t> select_item(std::string_view item_id);
    // The same for a row the caller holds.
    std::optional<std::int64_t> select_row(const Record& row);
    std::string display_style_for_item_id(std::string_view item_id) const;
    std::optional<std::int64_t> selected_order_id() const { return selected_order_id_; }
    const std::string& selected_order_style() const { return selected_order_style_; }
    void clear_selection();
    // The orders a command acts on: the ticked ones ascending, else the
    // selected item's order, else the selected order.
    std::vector<std::int64_t> command_targets(std::string_view selected_item = "") const;
    std::vector<std::int64_t> version_ids_for_order(std::int64_t order_id) const {
        return purchase_order_version_ids_for_order_id(order_id, versions_, display_rows_);
    }
    // The line items the detail window shows for the selected row.
    Records filtered_detail_items(const Record& detail) const;

    // Replaces the lists after a local change of the versions (quick status):
    // display rows rebuilt, ticks moved from replaced ids and pruned.
    void replace_versions(Records versions, const SeasonLookup& season_of,
                          const std::vector<std::pair<std::int64_t, std::int64_t>>& moved_ids = {});
    // Takes the season of every style row again (the tech packs changed);
    // rows of orders without style codes keep their own. True when one
    // changed; the filters are not applied.
    bool refresh_style_seasons(const SeasonLookup& season_of);
    // A save the user just made, shown before the reload: the fields set on
    // the order's version and on its rows. False when the list has no such order.
    bool patch_order(std::int64_t order_id, const Record& fields);
    // Deleted orders leave the lists at once (their versions by id, their rows
    // by order id); the ticks go with them. True when a row left.
    bool remove_orders(const std::set<std::int64_t>& order_ids, const std::set<std::int64_t>& version_ids);

private:
    struct Replaced;
    // Every per-row cache is made again at its next use.
    void forget_row_caches();
    void prune_ticks();
    bool passes(std::size_t row, const PoFilterItem& filter) const;
    // Per field, the texts a search looks into and the dates a range reads,
    // computed at the first filter on that field after a rebuild; likewise the
    // all-fields texts, the sort keys of a sort key and the footer numbers.
    const std::vector<std::string>& all_texts() const;
    const std::vector<SortKey>& sort_keys(const std::string& key) const;
    const std::vector<double>& totals() const;
    const std::vector<std::string>& searched_texts(const std::string& field) const;
    const std::vector<std::optional<CalendarDate>>& range_dates(const std::string& field) const;

    Records versions_;
    Records display_rows_;
    std::vector<std::pair<std::string, std::string>> row_sizes_;
    mutable std::optional<std::vector<std::string>> all_texts_;  // per display row
    mutable std::map<std::string, std::vector<SortKey>, std::less<>> sort_keys_;
    mutable std::optional<std::vector<double>> totals_;
    mutable std::map<std::string, std::vector<std::string>, std::less<>> field_texts_;
    mutable std::map<std::string, std::vector<std::optional<CalendarDate>>, std::less<>> field_dates_;
    std::vector<std::size_t> shown_;
    double filtered_total_ = 0.0;
    std::shared_ptr<Replaced> replaced_;  // until the next apply

    PoFilterLine primary_;
    std::vector<PoFilterLine> extra_;
    ListSort sort_{"po_number", "desc"};

    std::set<std::int64_t> checked_;
    std::optional<std::int64_t> selected_order_id_;
    std::string selected_order_style_;
};

}  // namespace moravel::domain::orders
