#pragma once
// Purchase-order versions and the rows of the order list: every stored order
// is one version of its PO number; the latest version of each PO gives one list
// row per style. Plain functions over records, without a window.
#include "core/display.h"
#include "core/list_helpers.h"
#include "core/record.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::domain::orders {

using Records = std::vector<Record>;

// The row's po_number trimmed and upper-cased, else its id as text.
std::string purchase_order_history_group_key(const Record& row);
// po_date read as %m/%d/%Y, %Y-%m-%d or %d/%m/%Y, at po_time (%H:%M:%S, %H:%M,
// %I:%M:%S %p, %I:%M %p) or midnight; none when the date reads in no form.
std::optional<LocalDateTime> parse_purchase_order_version_datetime(const Record& row);

// Greater means a later version.
struct VersionSortKey {
    int dated = 0;
    LocalDateTime when;
    DigitNumber code;  // the digits of simple_domestic_pt
    std::string created_at;
    std::string updated_at;
    std::int64_t id = 0;
    std::strong_ordering operator<=>(const VersionSortKey& other) const;
    bool operator==(const VersionSortKey& other) const = default;
};
VersionSortKey purchase_order_version_sort_key(const Record& row);

// The latest version of each group (a copy with version_number, the group's
// count), greatest key first; equal keys keep the order their groups appeared.
Records extract_latest_purchase_order_versions(const Records& rows);

// A row's integer id, 0 when it has none.
std::int64_t row_order_id(const Record& row);
// po_base_order_id, else id, as an integer (0 when neither).
std::int64_t po_base_order_id(const Record& row);
// po_display_row_id trimmed, else the id as text.
std::string po_tree_item_display_id(const Record& row);
// The integer before the first "::" (the whole text without one); none when
// that is no integer.
std::optional<std::int64_t> po_tree_item_order_id(std::string_view item_id);

// The ids of every stored version of the order's PO, in list order; the order
// id alone when its row is in neither list; empty for an id of 0 or less.
std::vector<std::int64_t> purchase_order_version_ids_for_order_id(std::int64_t order_id, const Records& versions,
                                                                  const Records& display_rows);

// The raw JSON of a row: its raw_json parsed; an empty object for empty,
// unreadable or non-object text.
Record parsed_raw_json(const Record& row);

// One order version with its stored reader map parsed at most once, for
// callers that ask several things of the same order.
class OrderVersionView {
public:
    explicit OrderVersionView(const Record& row) : row_(row) {}
    const Record& row() const { return row_; }
    // parsed_raw_json of the row, parsed at the first call.
    const Record& raw() const;

private:
    const Record& row_;
    mutable std::optional<Record> raw_;
};

// Distinct style codes from the row's style text, its raw items and
// line_items, and the detail's items, in that order.
std::vector<std::string> extract_order_style_codes(const OrderVersionView& order, const Record* detail = nullptr);
std::vector<std::string> extract_order_style_codes(const Record& row, const Record* detail = nullptr);
// The row's status, else the status of its reader map, normalised ("draft" by default).
std::string order_workflow_status(const OrderVersionView& order);
// The line items a row shows: its own style's lines when it names one style
// that matches a line, else all.
Records purchase_order_display_line_items(const Record& row);
// Distinct non-empty trimmed values of one line field, joined by ", "; "-" when none.
std::string summarize_order_line_item_values(const Records& items, std::string_view field);
std::string summarize_order_line_item_values(const Record& row, std::string_view field);
// Size range and size scale ("S-M-L-XL", "1-2-2-1"); "-" and "-" when none.
std::pair<std::string, std::string> summarize_order_sizes(const Records& display_items, std::string_view row_style);
std::pair<std::string, std::string> summarize_order_sizes(const Record& row);

// What enrichment looks up outside the row.
struct EnrichLookups {
    // The buyer of a style code (the first style of the row).
    std::function<std::string(const std::string& style_code)> buyer_of;
    // The display name of the latest editor of an order id; "-" when none.
    std::function<std::string(std::int64_t order_id)> latest_user_of;
};
// A copy with po_number trimmed, sizes, buyer, status, is_active, active and latest_user.
Record enrich_order_row(const OrderVersionView& order, const EnrichLookups& lookups);
Record enrich_order_row(const Record& row, const EnrichLookups& lookups);
// The display name of an order's latest editor in a latest-editor map (audit
// key "purchase_order" and the id -> {user_display_name, ...}, as
// data::EntityHistory keeps it); "-" when none.
std::string latest_user_in(const Record& latest_users, std::int64_t order_id);
// The versions with the Latest User of every version the map names, so that a
// list shows a save's editor at once: after recording an edit, the page passes
// its versions and EntityHistory::entity_latest_user_map().
Records with_latest_users(Records versions, const Record& latest_users);

// The season display of a style code (empty when none is known).
using SeasonLookup = std::function<std::string(const std::string& style_code)>;
// One display row per style code of each row (one row when it has none).
Records build_purchase_order_style_display_rows(const Records& rows, const SeasonLookup& season_of);

// The versions as the list shows them: enriched rows and display rows of their
// latest versions. Each raw_json is parsed once.
struct OrderLists {
    Records versions;
    Records display_rows;
    // Per display row: the size range and scale of its own style's lines (the
    // list's Size Range and Size Scale cells).
    std::vector<std::pair<std::string, std::string>> row_sizes;
};
// The source rows are taken over (moved from by the caller, or copied).
// `stopped`, asked between rows, ends the build early with empty lists (the program closes).
OrderLists build_order_lists(Records source_rows, const EnrichLookups& lookups, const SeasonLookup& season_of,
                             const std::function<bool()>& stopped = {});
// The same lists without their versions (left empty), for a reader that keeps
// only the display rows: each latest version's values move into its rows.
OrderLists build_order_display_lists(Records source_rows, const EnrichLookups& lookups, const SeasonLookup& season_of,
                                     const std::function<bool()>& stopped = {});
// The lists of versions already enriched: the latest of each PO, split per style.
OrderLists lists_of_enriched_versions(Records versions, const SeasonLookup& season_of,
                                      const std::function<bool()>& stopped = {});

// The ship-to text: name, "Store: " and number, address, "Mark For: " and mark-for.
std::string build_ship_to_full(const Record& header);

}  // namespace moravel::domain::orders
