#pragma once
// The purchase-order list as the module holds it: versions, display rows and
// the selected order, and the rules the list's index reads the rows by.
// Owned by the user-interface thread; workers hand it whole results.
#include "core/list_helpers.h"
#include "core/list_index.h"
#include "core/record.h"
#include "core/task_runner.h"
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

// A PO number typed without its leading zeros finds its order (true); other
// filters compare the texts as every list does (none).
std::optional<bool> po_filter_match(const Record& row, const ListFilter& filter);
// The digits of a row's po_number after its leading zeros, which that match compares.
std::string po_number_match_digits(const Record& row);
// The same match over those digits, made once per row.
std::optional<bool> po_filter_match_digits(std::string_view po_number_digits, const ListFilter& filter);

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

// A row's marks in the list: the missing-data mark and its status.
struct PoRowMarks {
    bool missing = false;
    std::string status;  // "draft", "checking" or "approved"
};
PoRowMarks po_row_marks(const Record& row);

// The list's sort before the user picks one.
inline const ListSort PO_DEFAULT_SORT{"po_number", "desc"};

// What the list's index reads of the display rows: ids, ticks by order,
// filter values, sort keys and the PO number match. `rows` outlives the reader.
ListIndexReader po_list_index_reader(const Records& rows);
// The list's cells of one display row, in column order, with its style's size range and scale.
std::vector<std::string> order_row_texts(const Record& row, std::pair<std::string, std::string> sizes);

class OrderListState;
// The same over the display rows of the list, whose PO number match reads the
// digits the list keeps per row. `list` outlives the reader.
ListIndexReader po_list_index_reader(const OrderListState& list);
// The footer total of the shown rows: every style row of an order counts.
double po_shown_total(const Records& rows, const ListIndex& index);
// The ticked orders (ticks are by order id).
std::set<std::int64_t> po_ticked_order_ids(const ListIndex& index);
// The orders a command acts on: the ticked ones ascending, else the selected
// row's order, else `selected_order` (the order the user last picked).
std::vector<std::int64_t> po_command_targets(const ListIndex& index, std::optional<std::int64_t> selected_order);

class OrderListState {
public:
    // ---- the lists
    // Replaces versions and display rows (a reload or a season refresh). The
    // replaced lists are freed on the runner's lane by free_replaced.
    void set_lists(OrderLists lists);
    // The lane that frees replaced lists (none: they are freed at once).
    void free_on(TaskLane lane) { frees_ = std::move(lane); }
    // Waits until the lists replaced so far have been freed.
    void wait_replaced_freed() const { frees_.wait(); }
    // Hands the replaced lists to the lane that frees them, once nothing shows them.
    void free_replaced();
    const Records& all_order_versions() const { return versions_; }
    const Records& all_orders() const { return display_rows_; }

    // The texts of a display row after the tick column, in the column order.
    std::vector<std::string> row_texts(std::size_t row) const;
    // po_number_match_digits of a display row, kept until the rows change: the
    // list asks it of every row at every search.
    const std::string& po_number_digits(std::size_t row) const;
    // The display row at `row` is one of this list's rows: its position.
    std::optional<std::size_t> position_of(const Record& row) const;

    // ---- selection
    // Selects a row the caller holds: its order id and, for a single-style row, its style.
    std::optional<std::int64_t> select_row(const Record& row);
    std::optional<std::int64_t> selected_order_id() const { return selected_order_id_; }
    const std::string& selected_order_style() const { return selected_order_style_; }
    void clear_selection();
    std::vector<std::int64_t> version_ids_for_order(std::int64_t order_id) const {
        return purchase_order_version_ids_for_order_id(order_id, versions_, display_rows_);
    }
    // The line items the detail window shows: the selected row's style, else
    // those the committed search of the list's first filter line finds.
    Records filtered_detail_items(const Record& detail, std::string_view search_field,
                                  std::string_view search_query) const;

    // ---- changes
    // Replaces the lists after a local change of the versions (quick status).
    void replace_versions(Records versions, const SeasonLookup& season_of);
    // Takes the season of every style row again (the tech packs changed);
    // rows of orders without style codes keep their own. True when one changed.
    bool refresh_style_seasons(const SeasonLookup& season_of);
    // A save the user just made, shown before the reload: the fields set on
    // the order's version and on its rows. False when the list has no such order.
    bool patch_order(std::int64_t order_id, const Record& fields);
    // Deleted orders leave the lists at once (their versions by id, their rows
    // by order id). True when a row left.
    bool remove_orders(const std::set<std::int64_t>& order_ids, const std::set<std::int64_t>& version_ids);

private:
    struct Replaced;

    Records versions_;
    Records display_rows_;
    std::vector<std::pair<std::string, std::string>> row_sizes_;
    mutable std::vector<std::string> po_digits_;  // filled at first use; emptied when rows change
    std::shared_ptr<Replaced> replaced_;  // until the page shows the new rows
    TaskLane frees_;

    std::optional<std::int64_t> selected_order_id_;
    std::string selected_order_style_;
};

}  // namespace moravel::domain::orders
