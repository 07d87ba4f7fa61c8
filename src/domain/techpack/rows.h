#pragma once
// The tech-pack list: one row per style known from any source (costing rows,
// tech-pack records, sample records, purchase orders), with the style's
// purchase-order links and the summary texts of the list's columns. Plain
// functions over copies, so a worker can build the rows.
#include "core/display.h"
#include "core/record.h"
#include "core/text_catalog.h"
#include "domain/costing/costing_list.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::techpack {

using RecordPtr = std::shared_ptr<const Record>;
// A costing style row, its items with it.
using CostingRowPtr = costing::StyleRowPtr;
using Records = std::vector<Record>;
// The current language's text of a key, formatted with the values.
using TextFn = std::function<std::string(std::string_view key, const TextValues& values)>;

// The row's 47 keys in their order.
const std::vector<std::string_view>& tech_pack_row_keys();
// The keys a row shares with its record instead of copying them.
const std::vector<std::string_view>& tech_pack_row_shared_keys();

// One list row. `fields` holds every key except the record's own lists and
// maps and the costing row, which the row shares with the library and the
// costing list (a JSON copy would be deep).
struct TechPackListRow {
    Record fields = Record::object();
    RecordPtr record;        // never null once built
    CostingRowPtr costing_item;  // the style's first costing row, or none

    std::string style_code() const;
    const Record& overview() const;
    // Two rows show the same when their summaries and stamps are equal.
    bool same_display(const TechPackListRow& other) const { return fields == other.fields; }
};
using TechPackRows = std::vector<TechPackListRow>;

// The whole row as one map with its 47 keys (for the cache and the detail window).
Record tech_pack_row_json(const TechPackListRow& row);
// A row read back from its map: shared parts from `library` when it holds the
// style (so that cached rows share the loaded records), else from the map.
TechPackListRow tech_pack_row_from_json(const Record& json, const std::map<std::string, RecordPtr>& library);
// The row without its shared parts (what the cache stores beside the library).
Record tech_pack_row_cache_json(const TechPackListRow& row);
bool tech_pack_rows_equal(const TechPackRows& a, const TechPackRows& b);

// ---- purchase-order links ----------------------------------------------------------

std::optional<LocalDateTime> parse_po_ihd_date(std::string_view value);
std::string calculate_ex_fty_date_plan_from_ihd(std::string_view value);
// "{count} PO: {values}" of the links' PO numbers, "-" without any.
std::string summarize_tech_pack_po_links(const Json& po_links, const TextFn& text);
std::string summarize_style_po_schedule_values(const Json& po_links, std::string_view field);

// Style code -> list of links (approved versions only).
using PoLinkMap = std::map<std::string, Json, std::less<>>;
struct PoMappingSources {
    Records order_records;  // every stored order version, as read
    Records order_rows;     // the purchase-order list rows, used when no record was read
    // One order's stored detail ({header, items}); none on failure.
    std::function<std::optional<Record>(std::int64_t order_id)> order_detail;
};
PoLinkMap build_tech_pack_po_mapping(const PoMappingSources& sources);

// ---- summaries ----------------------------------------------------------------------

std::string build_tech_pack_size_summary(const Record& record);
std::string build_tech_pack_bom_summary(const Record* costing_item, const Record& record);
std::string first_tech_pack_artwork_thumbnail(const Json& bom_data);
std::string build_tech_pack_construction_summary(const Record& record, const TextFn& text);
using LatestSampleTypes = std::map<std::string, std::string, std::less<>>;
std::string build_tech_pack_sample_summary(const Record& record, const LatestSampleTypes& latest, const TextFn& text);
std::string build_tech_pack_production_summary(const Record* costing_item, const Record& record,
                                               const TextFn& text);
std::string build_tech_pack_quality_summary(const Record& record, const TextFn& text);
// Style -> sample type of its latest sample record.
LatestSampleTypes build_latest_sample_type_by_style(const Records& sample_records);

// ---- the build ----------------------------------------------------------------------

// What a row of one style is made from, indexed once per build.
struct RowContext {
    std::map<std::string, RecordPtr, std::less<>> library_by_style;
    std::map<std::string, CostingRowPtr, std::less<>> costing_by_style;             // first costing row
    std::map<std::string, std::vector<CostingRowPtr>, std::less<>> costing_rows_by_style;  // all of them
    std::set<std::string> active_prefixes;
    LatestSampleTypes latest_sample_types;
    std::function<std::string(const std::string& style)> latest_user_of;  // "-" when none
    TextFn text;

    RowContext(const std::vector<RecordPtr>& library, const std::vector<CostingRowPtr>& costing_items);
    RowContext() = default;
};

// The row of one style with the given links.
TechPackListRow build_tech_pack_style_row(const std::string& style, const Json& po_links, const RowContext& ctx);
TechPackListRow build_tech_pack_style_row(const std::string& style, Json&& po_links, const RowContext& ctx);

struct TechPackRowSources {
    std::vector<RecordPtr> library;
    std::vector<CostingRowPtr> costing_items;
    Records sample_records;  // as read from the data source
    Records order_rows;      // the purchase-order list rows (one style each, in `style`)
    std::set<std::string> hidden_styles;
    std::set<std::string> active_prefixes;
    std::function<std::string(const std::string& style)> latest_user_of;
    TextFn text;
    // Links from the local store's orders of any status (style -> [{order_id, po_number}]).
    std::function<Record(const std::vector<std::string>& styles)> stored_order_links;
};

std::vector<std::string> build_tech_pack_style_universe(const TechPackRowSources& sources);
// The fields of the purchase-order list rows that a build reads (style,
// season, status, id, PO number, ship date): what a load copies of the list.
Records tech_pack_order_rows_of(const Records& all_orders);
Records tech_pack_order_rows_of(const std::vector<RecordPtr>& all_orders);

struct TechPackRowsBuild {
    TechPackRows rows;
    LatestSampleTypes latest_sample_types;
};
// The links move into the rows.
TechPackRowsBuild build_tech_pack_rows(const TechPackRowSources& sources, PoLinkMap links);

// ---- single styles refreshed from memory ---------------------------------------------

// The row of one style from the in-memory sources; the order columns come
// from the existing row. An empty code gives the existing row (or an empty one).
TechPackListRow build_tech_pack_detail_local_style_row(const std::string& style_code,
                                                       const TechPackListRow* existing, const RowContext& ctx);
// What an in-place refresh did to the rows, as a list page is told of it.
struct TechPackRowsRefresh {
    std::vector<std::size_t> removed;  // positions before the refresh, ascending
    std::vector<std::size_t> changed;  // positions after it, ascending
    std::size_t appended = 0;          // new rows after the last one
    // The rows replaced or dropped, for the caller to free where it likes (rows
    // a load built on a worker are freed best on a worker too).
    TechPackRows taken;
};
// The given styles rebuilt in `rows` itself (hidden ones dropped, new ones
// appended); the other rows are not touched, so that a few styles among
// thousands cost a few rows. A style held by two rows keeps the first.
TechPackRowsRefresh refresh_tech_pack_style_rows_in_place(TechPackRows& rows, const std::vector<std::string>& styles,
                                                         const std::set<std::string>& hidden_styles,
                                                         const RowContext& ctx);
// The same with the rows' places by normalised style code known to the caller
// (ascending; none: the style has no row), so that no row is read but the given styles'.
using StyleRowPlaces = std::function<const std::vector<std::size_t>*(const std::string& style)>;
TechPackRowsRefresh refresh_tech_pack_style_rows_in_place(TechPackRows& rows, const std::vector<std::string>& styles,
                                                         const std::set<std::string>& hidden_styles,
                                                         const RowContext& ctx, const StyleRowPlaces& places_of);
// The given styles rebuilt in `rows` (hidden ones dropped, new ones appended).
TechPackRows refresh_tech_pack_style_rows(const TechPackRows& rows, const std::vector<std::string>& styles,
                                          const std::set<std::string>& hidden_styles, const RowContext& ctx);

}  // namespace moravel::domain::techpack

namespace moravel::domain::techpack {

// Style -> the season display the tech-pack data gives it: the first row of
// the style with a season, else the first record of the style with one.
std::map<std::string, std::string, std::less<>> tech_pack_style_season_map(const TechPackRows& rows,
                                                                            const std::vector<RecordPtr>& library);

}  // namespace moravel::domain::techpack
