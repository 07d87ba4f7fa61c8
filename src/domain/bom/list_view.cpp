/*
 * Supplies what the BOM list page shows and how it sorts, searches and counts. The column table is
 * the base: the sort options derive from it and the filter options from those, each built once on
 * first use. The index reader hands a ListIndex the ids, values and sort keys of a row vector, and
 * the target and status functions later turn the index's positions back into rows. Those positions
 * only make sense against the same, unchanged vector the index was built from.
 */
#include "domain/bom/list_view.h"

#include "core/display.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/bom/record.h"

#include <cmath>

namespace moravel::domain::bom {

namespace {

// Returns a reference, so a missing key or a row that is not an object yields one shared static
// null that outlives the call.
const Json& list_value(const Record& row, std::string_view key) {
    static const Json none;
    if (!row.is_object()) return none;
    auto it = row.find(key);
    return it == row.end() ? none : *it;
}

bool is_time_key(std::string_view key) { return key == "created_at" || key == "updated_at"; }

// The eight figures sort by their number, units aside.
bool is_figure_key(std::string_view key) {
    // Leaving out po_summary makes it sort as text like an ordinary field.
    for (const char* figure : BOM_REQUIREMENT_FIELDS)
        if (key == figure && key != "po_summary") return true;
    return false;
}

std::string metric_text(double value) {
    double rounded = std::round(value * 10000.0) / 10000.0;
    return format_metric_text(rounded);
}

}  // namespace

const std::vector<BomColumn>& BOM_COLUMNS() {
    // Each entry gives the key, text key, width, centred and stretches. The order here is also the
    // order of the sort and filter options, so moving a column moves its option as well.
    static const std::vector<BomColumn> columns = {
        {"select_flag", "tree_export", 60, true, false},
        {"created_at", "create_time_column", 130, false, false},
        {"item_code", "bom_item_code_column", 120, false, false},
        {"item_name", "bom_item_name_column", 190, false, false},
        {"item_type", "bom_item_type_column", 100, false, false},
        {"section", "bom_section_column", 100, false, false},
        {"article_ref", "bom_article_column", 120, false, false},
        {"color", "samples_color_column", 90, false, false},
        {"spec_summary", "bom_spec_summary_column", 220, false, true},
        {"uom", "bom_uom_column", 75, false, false},
        {"default_supplier", "bom_supplier_column", 120, false, false},
        {"status", "status", 90, false, false},
        // The requirement figures of approved items (zeros on the others).
        {"po_summary", "bom_linked_pos_column", 150, false, false},
        {"booking_required_qty", "bom_booking_req_column", 110, false, false},
        {"production_required_qty", "bom_production_req_column", 120, false, false},
        {"settlement_required_qty", "bom_settlement_req_column", 120, false, false},
        {"ordered_qty", "bom_ordered_column", 100, false, false},
        {"received_qty", "bom_received_column", 100, false, false},
        {"issued_qty", "bom_issued_column", 100, false, false},
        {"on_hand_qty", "bom_on_hand_qty_column", 110, false, false},
        {"shortage_qty", "bom_shortage_column", 100, false, false},
        {"updated_at", "revised_time_column", 130, false, false},
        {"latest_user", "latest_user_column", 140, false, false},
    };
    return columns;
}

const ListOptions& BOM_SORT_KEY_OPTIONS() {
    static const ListOptions options = [] {
        // The tick column holds no record field to sort by, so it gets no option. The unit
        // column's label is set to the literal UOM here.
        ListOptions all;
        for (const auto& column : BOM_COLUMNS())
            if (column.key != "select_flag") all.push_back({column.key, column.key == "uom" ? "UOM" : column.text_key});
        return all;
    }();
    return options;
}

const ListOptions& BOM_FILTER_FIELD_OPTIONS() {
    static const ListOptions options = [] {
        // The all-fields entry goes first, followed by the sort options in their order.
        ListOptions all = {{ALL_FIELDS_KEY, "samples_filter_all_option"}};
        for (const ListOption& option : BOM_SORT_KEY_OPTIONS()) all.push_back(option);
        return all;
    }();
    return options;
}

const std::set<std::string, std::less<>>& BOM_DATE_FILTER_FIELDS() {
    // The transparent comparator allows lookups with a string_view without building a string. The
    // same two keys are tested in is_time_key, so a new date field has to be added in both places.
    static const std::set<std::string, std::less<>> fields = {"created_at", "updated_at"};
    return fields;
}

const std::vector<std::string>& BOM_SEARCH_FIELDS() {
    // description, composition and position_of_use have no column, so a search can match a row on
    // text the list does not show.
    static const std::vector<std::string> fields = {"item_code",   "item_name",   "item_type",        "section",
                                                    "article_ref", "color",       "description",      "composition",
                                                    "default_supplier", "position_of_use", "status"};
    return fields;
}

std::string bom_cell_text(const Record& row, std::string_view key) { return display_value(list_value(row, key)); }

std::string bom_row_status_tag(const Record& row) {
    std::string status = to_lower_text(record_trimmed(row, "status"));
    // Any other status, an empty one included, counts as draft.
    if (status == "checking" || status == "approved") return status;
    return "draft";
}

double bom_visible_shortage(const std::vector<const Record*>& rows) {
    double total = 0.0;
    // Each pointer is dereferenced unchecked, so the list must hold no nulls.
    for (const Record* row : rows) total += safe_float_value(record_text(*row, "shortage_qty"));
    return total;
}

std::string bom_module_status_text(std::size_t shown, std::size_t total, std::size_t checked, double shortage) {
    return "BOM items: " + std::to_string(shown) + "/" + std::to_string(total) +
           " | Export checked: " + std::to_string(checked) + " | Visible shortage: " + metric_text(shortage);
}

// ---- the index ------------------------------------------------------------------

SortKey bom_sort_value(const Record& row, std::string_view key) {
    // A given key yields the same kind of value for every row, so like is compared with like.
    // Dates that cannot be read fall back to the earliest time, and figures compare as numbers,
    // which puts 9 before 10 where text order would not.
    if (is_time_key(key)) return parse_datetime_text(list_value(row, key)).value_or(LocalDateTime::earliest());
    if (is_figure_key(key)) return safe_float_value(record_text(row, key));
    return to_lower_text(record_text(row, key));
}

ListIndexReader bom_list_index_reader(const std::vector<Record>& rows) {
    ListIndexReader reader;
    // The three lambdas hold a reference to the caller's vector and index it unchecked. The vector
    // must outlive the reader, and a temporary must not be passed.
    reader.id = [&rows](std::size_t row) { return record_trimmed(rows[row], "item_id"); };
    reader.value = [&rows](std::size_t row, std::string_view field) { return list_value(rows[row], field); };
    reader.sort_key = [&rows](std::size_t row, std::string_view key) { return bom_sort_value(rows[row], key); };
    reader.search_fields = BOM_SEARCH_FIELDS();
    reader.date_fields = {BOM_DATE_FILTER_FIELDS().begin(), BOM_DATE_FILTER_FIELDS().end()};
    return reader;
}

std::vector<Record> bom_target_rows(const std::vector<Record>& rows, const ListIndex& index) {
    std::vector<Record> targets;
    // Only shown rows are looked at, so a tick on a row hidden by the filter does not make it a
    // target.
    for (std::size_t p = 0; p < index.shown_count(); ++p)
        if (index.is_ticked(index.shown_id(p))) targets.push_back(rows[index.shown_row(p)]);
    if (!targets.empty()) return targets;
    // The selected id may be empty or no longer have a row; either way the result stays empty.
    if (auto row = index.selected_id().empty() ? std::nullopt : index.row_of(index.selected_id()))
        targets.push_back(rows[*row]);
    return targets;
}

std::string bom_list_status_text(const std::vector<Record>& rows, const ListIndex& index) {
    std::vector<const Record*> shown;
    shown.reserve(index.shown_count());
    for (std::size_t p = 0; p < index.shown_count(); ++p) shown.push_back(&rows[index.shown_row(p)]);
    // Shortage is summed over the shown rows alone, while the total counts all rows.
    return bom_module_status_text(index.shown_count(), rows.size(), index.ticked_ids().size(), bom_visible_shortage(shown));
}

}  // namespace moravel::domain::bom
