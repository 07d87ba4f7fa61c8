/*
 * Turns production order records into what a list page needs: column, filter, sort and search
 * tables, sort keys, a status line, pictures, delete targets and purchase-order detail figures.
 * The tables are function-local statics built on their first call, and the filter options and
 * search fields are derived from PRODUCTION_COLUMNS, so a column added there reaches both. Order
 * rows are read through list_value and list_text, which make a missing field look like null or its
 * text, so the functions built on them need no test for absent keys.
 */
#include "domain/production/list_view.h"

#include "core/display.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/production/build.h"
#include "domain/production/record.h"

namespace moravel::domain::production {

namespace {

// Hands out a reference, either into the row or to a static null that outlives the call, so no
// field is copied. The reference into a row holds only while that row is left unchanged.
const Json& list_value(const Record& row, std::string_view key) {
    static const Json none;
    if (!row.is_object()) return none;
    auto it = row.find(key);
    return it == row.end() ? none : *it;
}

std::string list_text(const Record& row, std::string_view key) { return trim(truthy_text(list_value(row, key))); }

}  // namespace

// The keys are views of string literals, which live as long as the program, so the option tables
// below can keep them without owning a copy.
const std::vector<ProductionColumn>& PRODUCTION_COLUMNS() {
    // Create Time and Production Order are as wide as their usual texts ("PROD-", a PO number, "-", a style).
    static const std::vector<ProductionColumn> columns = {
        {"select_flag", 60},          {"created_at", 145},           {"production_order", 190},
        {"factory", 120},             {"mr_pic", 120},               {"buyer", 110},
        {"style", 100},               {"parent", 100},               {"season", 95},
        {"po_number", 115},           {"po_date", 95},               {"po_time", 80},
        {"ship_date", 95},            {"cancel_date", 95},           {"ex_fty_date_plan", 120},
        {"actual_ex_fty", 120},       {"color", 100},                {"size_range", 105},
        {"size_scale", 105},          {"order_qty", 90},             {"ship_qty", 90},
        {"status", 95},               {"over_short_ship_qty", 135},  {"over_short_ship_percent", 135},
        {"final_inspection_date", 135}, {"carton_qty", 95},          {"odd_carton_qty", 120},
        {"cbm", 80},                  {"net_weight", 100},           {"gross_weight", 110},
        {"updated_at", 125},          {"latest_user", 140},
    };
    return columns;
}

// The first label with the key wins. In this file the scan runs only while the static option
// tables are being built, so its cost is paid once per table.
std::string_view production_field_text_key(std::string_view key) {
    for (const auto& label : PRODUCTION_FIELD_LABELS())
        if (label.key == key) return label.text_key;
    return {};
}

const ListOptions& PRODUCTION_FILTER_FIELD_OPTIONS() {
    static const ListOptions options = [] {
        // The picture has no entry in PRODUCTION_COLUMNS, so it is put in by hand next to the
        // "all" choice; the tick column is skipped in the loop because it holds no order data to
        // filter by.
        ListOptions all = {{ALL_FIELDS_KEY, "samples_filter_all_option"}, {"image_path", "production_image_column"}};
        for (const auto& column : PRODUCTION_COLUMNS())
            if (column.key != "select_flag") all.push_back({column.key, production_field_text_key(column.key)});
        return all;
    }();
    return options;
}

const std::set<std::string, std::less<>>& PRODUCTION_DATE_FILTER_FIELDS() {
    static const std::set<std::string, std::less<>> fields = {"po_date",     "ship_date",     "created_at",
                                                             "updated_at",  "cancel_date",   "actual_ex_fty",
                                                             "ex_fty_date_plan", "final_inspection_date"};
    return fields;
}

const ListOptions& PRODUCTION_SORT_KEY_OPTIONS() {
    static const ListOptions options = [] {
        ListOptions all;
        // Written out by hand rather than derived from the columns: a new column can be offered as
        // a sort key only once it is added here.
        for (std::string_view key : {"created_at", "production_order", "factory", "mr_pic", "buyer", "style", "parent",
                                     "season", "po_number", "po_date", "ship_date", "cancel_date", "ex_fty_date_plan",
                                     "actual_ex_fty", "color", "order_qty", "ship_qty", "status",
                                     "final_inspection_date", "updated_at"})
            all.push_back({key, production_field_text_key(key)});
        return all;
    }();
    return options;
}

const std::set<std::string, std::less<>>& PRODUCTION_NUMERIC_SORT_FIELDS() {
    // The transparent comparator std::less<> lets production_sort_value look up its string_view
    // key without building a std::string first.
    static const std::set<std::string, std::less<>> fields = {
        "cbm", "ship_qty", "order_qty", "carton_qty", "net_weight", "gross_weight", "odd_carton_qty",
        "over_short_ship_qty", "over_short_ship_percent"};
    return fields;
}

const std::vector<std::string>& PRODUCTION_SEARCH_FIELDS() {
    static const std::vector<std::string> fields = [] {
        std::vector<std::string> all = {"image_path"};
        for (const auto& column : PRODUCTION_COLUMNS())
            if (column.key != "select_flag") all.emplace_back(column.key);
        return all;
    }();
    return fields;
}

// The kind of value returned (date-time, number or text) depends on the key alone and not on the
// row, so rows sorted by one column compare like with like.
SortKey production_sort_value(const Record& row, std::string_view key) {
    const std::string text = list_text(row, key);
    if (key == "created_at" || key == "updated_at")
        return parse_datetime_text(text).value_or(LocalDateTime::earliest());
    // These fields give a date without a time, which is lifted to a LocalDateTime so that they
    // share one kind of key with the time stamps above.
    if (key == "po_date" || key == "ship_date" || key == "cancel_date" || key == "ex_fty_date_plan") {
        const auto nearest = parse_nearest_date_sort_value(text);
        return nearest ? LocalDateTime::from_date(*nearest) : LocalDateTime::earliest();
    }
    if (PRODUCTION_NUMERIC_SORT_FIELDS().count(key)) return production_float_value(Json(text));
    return to_lower_ascii(text);
}

ProductionQuantities production_row_quantities(const Record& row) {
    return {production_float_value(list_value(row, "order_qty")), production_float_value(list_value(row, "ship_qty"))};
}

// The three counts are printed as given and not taken from shown_rows, so the caller must pass a
// count that agrees with the rows. Null pointers among the rows add nothing to the sums.
std::string production_module_status_text(std::size_t shown, std::size_t total, std::size_t checked,
                                          const std::vector<const Record*>& shown_rows) {
    ProductionQuantities sums;
    for (const Record* row : shown_rows) {
        if (!row) continue;
        const ProductionQuantities of_row = production_row_quantities(*row);
        sums.order_qty += of_row.order_qty;
        sums.ship_qty += of_row.ship_qty;
    }
    return production_status_text_with_sums(shown, total, checked, sums);
}

std::string production_status_text_with_sums(std::size_t shown, std::size_t total, std::size_t checked,
                                            const ProductionQuantities& sums) {
    return "Production: " + std::to_string(shown) + "/" + std::to_string(total) +
           " | Export checked: " + std::to_string(checked) +
           " | Order Qty: " + production_format_number(sums.order_qty) +
           " | Ship Qty: " + production_format_number(sums.ship_qty);
}

std::map<std::string, std::string> production_style_pictures(const std::vector<const Json*>& tech_pack_records) {
    std::map<std::string, std::string> pictures;
    std::set<std::string> seen;
    for (const Json* record : tech_pack_records) {
        if (!record || !record->is_object()) continue;
        std::string style = normalize_style_identifier(record->value("style_code", Json()));
        // The style is marked as seen before its picture is read. If the first of two records for
        // one style has no picture and the second has one, the second is skipped here and the
        // style gets no entry. The set stores its own copy, so the string can still be moved into
        // the map below.
        if (style.empty() || !seen.insert(style).second) continue;
        // Only the style's first record is looked at.
        std::string picture = trim(truthy_text(record->value("image_path", Json())));
        if (picture.empty()) picture = trim(truthy_text(record->value("preview_image_path", Json())));
        if (!picture.empty()) pictures.emplace(std::move(style), std::move(picture));
    }
    return pictures;
}

std::string production_picture_reference(const Record& row, const std::map<std::string, std::string>& style_pictures) {
    std::string own = list_text(row, "image_path");
    if (!own.empty()) return own;
    // The style is reduced with the same function that built the map's keys in
    // production_style_pictures; a map keyed in another way would not be matched.
    std::string style = normalize_style_identifier(list_value(row, "style"));
    if (style.empty()) return {};
    auto it = style_pictures.find(style);
    return it == style_pictures.end() ? std::string() : it->second;
}

std::vector<Record> production_delete_targets(const std::vector<std::string>& ticked_ids,
                                              const std::string& selected_id,
                                              const std::function<const Record*(const std::string&)>& row_of) {
    std::vector<std::string> ids = ticked_ids;
    // The selection counts only when the ticked list is empty. Ticked ids that all turn out blank
    // or no longer listed give no targets, rather than falling back to the selected order.
    if (ids.empty() && !trim(selected_id).empty()) ids.push_back(selected_id);
    std::vector<Record> targets;
    targets.reserve(ids.size());
    std::set<std::string> seen;
    for (const auto& id : ids) {
        // Ids are compared after trimming, so " 7" and "7" name one target, placed where the first
        // of them stood.
        const std::string key = trim(id);
        if (key.empty() || !seen.insert(key).second) continue;
        // An empty std::function would throw when called, so it is tested first and then gives no
        // targets.
        const Record* row = row_of ? row_of(key) : nullptr;
        if (!row) continue;
        // Filled in place: a delete names hundreds of orders.
        Json::object_t& target = targets.emplace_back(Json::object()).get_ref<Json::object_t&>();
        // Appending does not look for an existing key, so each key must be added once to the fresh
        // object.
        target.emplace_back("record_id", key);
        target.emplace_back("updated_at", list_text(*row, "updated_at"));
        target.emplace_back("production_order", list_text(*row, "production_order"));
    }
    return targets;
}

// Entries that are not objects are dropped before the style is compared, and a detail that is not
// an array counts as having no items.
std::vector<Record> production_detail_line_items(const Record& order, const Json& detail_items) {
    std::vector<Record> items;
    if (detail_items.is_array())
        for (const auto& item : detail_items)
            if (item.is_object()) items.push_back(item);
    return production_items_for_style(items, normalize_style_identifier(list_value(order, "style")));
}

std::string production_unit_per_pack_of(const std::vector<Record>& items) {
    double sum = 0;
    bool any = false;
    for (const auto& item : items) {
        const double pack = production_float_value(list_value(item, "pack_qty"));
        // A separate flag records that a pack was found, since the sum alone cannot tell: packs of
        // 2, 0 and 4 give the formatted 6, while 5 and -5 still count as found and go through the
        // formatter.
        if (pack == 0.0) continue;
        sum += pack;
        any = true;
    }
    return any ? production_format_number(sum) : "0";
}

}  // namespace moravel::domain::production
