/*
 * Compares the stored versions of a purchase order and writes the differences as a plain text
 * report. The report finds the order's row, gathers the versions with the same group key, sorts
 * them, reads their details and compares each one with the one before it. Values are compared as
 * the text a reader would see, so two values that display alike make no difference line. Line
 * items are first keyed by SKU or row so that they can be paired. No state is kept between calls
 * apart from constant tables.
 */
#include "domain/orders/history_report.h"

#include "core/display.h"
#include "core/text.h"

#include <algorithm>
#include <set>

namespace moravel::domain::orders {

namespace {

// Returns a reference into the map, or to one shared null value when the key is missing or the
// input is no object. Calls can therefore be nested without checks, but the map must outlive the
// result.
const Json& field_of(const Json& map, std::string_view key) {
    static const Json missing;
    if (!map.is_object()) return missing;
    auto it = map.find(std::string(key));
    return it == map.end() ? missing : *it;
}

std::string history_file_name(const Json& value) {
    const std::string text = trim(value.is_string() ? value.get<std::string>() : json_text(value));
    // Both kinds of slash separate folders, so "C:\po\a.pdf" and "/po/a.pdf" both give "a.pdf".
    const auto slash = text.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    return name.empty() ? "-" : name;
}

// These fields open the header comparison in this order, whether or not a version holds them.
const std::vector<std::string_view> LEADING_HEADER_FIELDS = {
    "po_number",  "simple_domestic_pt", "po_date",    "po_time", "dept_number", "order_date",
    "ship_date",  "cancel_date",        "source_pdf", "is_active", "status",
};
// Header fields left out of the comparison, so a change in one of these alone produces no
// difference line.
const std::set<std::string, std::less<>> STORE_FIELDS = {"id", "raw_json", "created_at", "updated_at"};

const std::vector<std::pair<std::string_view, std::string_view>> ITEM_FIELD_LABELS = {
    {"sku", "SKU"},          {"mfg_style", "Style"}, {"mfg_color", "Color"},      {"size_desc", "Size"},
    {"description", "Description"}, {"upc", "UPC"}, {"cost_unit", "Cost/Unit"},  {"comp", "Comp"},
    {"retail", "Retail"},    {"pack_qty", "Pack Qty"}, {"total_packs", "Total Packs"}, {"total_units", "Total Units"},
};

}  // namespace

// Folds line breaks so that each value fits on one report line: "a\nb" in the data reads "a | b".
// Empty and blank strings both become "-" and so count as equal.
std::string compare_value_text(const Json& value) {
    if (value.is_string()) {
        std::string text = replace_all(value.get<std::string>(), "\r", " ");
        text = trim(replace_all(std::move(text), "\n", " | "));
        return text.empty() ? "-" : text;
    }
    return display_value(value);
}

std::string version_label(const Record& header) {
    return display_simple_domestic_pt(field_of(header, "simple_domestic_pt")) + " | " +
           history_file_name(field_of(header, "source_pdf")) + " | " + display_value(field_of(header, "po_time"));
}

// The report compares the text returned here, not the raw values. Two source_pdf paths with the
// same file name in different folders therefore count as unchanged.
std::string po_compare_header_value_text(std::string_view field_key, const Json& value) {
    if (field_key == "is_active") return active_flag_label(value);
    if (field_key == "status") return normalize_workflow_status(value, "draft");
    if (field_key == "simple_domestic_pt") return display_simple_domestic_pt(value);
    if (field_key == "source_pdf") return history_file_name(value);
    return compare_value_text(value);
}

// Gives the fixed leading fields first, then the remaining keys of either header in alphabetical
// order. A key found in just one header is included, so added and dropped fields are seen.
std::vector<std::string> po_compare_header_fields(const Record& previous, const Record& current) {
    std::set<std::string> keys;
    for (const Record* header : {&previous, &current})
        if (header->is_object())
            for (auto it = header->begin(); it != header->end(); ++it)
                if (!STORE_FIELDS.contains(it.key())) keys.insert(it.key());
    std::vector<std::string> fields;
    for (std::string_view lead : LEADING_HEADER_FIELDS) {
        fields.emplace_back(lead);
        // Removing the leading field from the set keeps it from being listed twice.
        keys.erase(std::string(lead));
    }
    fields.insert(fields.end(), keys.begin(), keys.end());
    return fields;
}

std::string po_compare_header_field_label(std::string_view field_key, const TextCatalog& texts) {
    if (field_key == "is_active") return texts.t("active_status");
    if (field_key == "source_pdf") return texts.t("report_source_pdf");
    // The workflow status keeps its own label rather than the active flag's.
    if (field_key == "status") return texts.t("status");
    return report_field_label(field_key, texts);
}

std::string po_compare_item_field_label(std::string_view field_key) {
    for (const auto& [key, label] : ITEM_FIELD_LABELS)
        if (key == field_key) return std::string(label);
    return std::string(field_key);
}

// Gives each line item a key that can be matched between two versions. A SKU that occurs once in
// the list is its own key; repeated or empty SKUs fall back to the position. SKUs A, B, B and an
// empty one give "SKU A", "Row 2", "Row 3" and "Row 4".
std::map<std::string, Record> po_compare_item_maps(const Json& items) {
    std::map<std::string, Record> keyed;
    if (!items.is_array()) return keyed;
    // The counting needs its own pass: at the first B it is not yet known that another one
    // follows.
    std::map<std::string, int> sku_count;
    for (const auto& item : items) {
        const std::string sku = compare_value_text(field_of(item, "sku"));
        if (sku != "-") ++sku_count[sku];
    }
    int position = 0;
    for (const auto& item : items) {
        // The position counts every item, including those keyed by SKU, so "Row 3" is the third
        // entry of the list.
        ++position;
        const std::string sku = compare_value_text(field_of(item, "sku"));
        const std::string key =
            sku != "-" && sku_count[sku] == 1 ? "SKU " + sku : "Row " + std::to_string(position);
        // An entry that is no object is kept as an empty record, so it still takes part as added
        // or removed and its fields can be looped over.
        keyed[key] = item.is_object() ? item : Record::object();
    }
    return keyed;
}

// Lists header changes first, then removed items, added items and finally changed fields of items
// present in both. An empty result means that no difference shows.
std::vector<std::string> build_po_pair_diff_lines(const Record& previous_order, const Record& current_order,
                                                  const TextCatalog& texts) {
    std::vector<std::string> lines;
    const Json& before = field_of(previous_order, "header");
    const Json& after = field_of(current_order, "header");
    const Record empty = Record::object();
    // A missing or malformed header is replaced by an empty record, so the leading fields are
    // still walked through.
    for (const std::string& field : po_compare_header_fields(before.is_object() ? before : empty,
                                                             after.is_object() ? after : empty)) {
        const std::string old_text = po_compare_header_value_text(field, field_of(before, field));
        const std::string new_text = po_compare_header_value_text(field, field_of(after, field));
        if (old_text != new_text)
            lines.push_back("Header - " + po_compare_header_field_label(field, texts) + ": '" + old_text + "' -> '" +
                            new_text + "'");
    }
    // Items pair up by key alone. If a SKU occurs once in the old version and twice in the new
    // one, "SKU B" is reported as removed and the two rows as added.
    const auto old_items = po_compare_item_maps(field_of(previous_order, "items"));
    const auto new_items = po_compare_item_maps(field_of(current_order, "items"));
    for (const auto& [key, item] : old_items)
        if (!new_items.contains(key)) lines.push_back("Line Item - " + key + ": removed");
    for (const auto& [key, item] : new_items)
        if (!old_items.contains(key)) lines.push_back("Line Item - " + key + ": added");
    for (const auto& [key, old_item] : old_items) {
        auto found = new_items.find(key);
        if (found == new_items.end()) continue;
        // The fields of both items are merged, so a field held by one side only is compared as
        // well.
        std::set<std::string> fields;
        for (const Record* item : {&old_item, &found->second})
            for (auto it = item->begin(); it != item->end(); ++it) fields.insert(it.key());
        for (const std::string& field : fields) {
            const std::string old_text = compare_value_text(field_of(old_item, field));
            const std::string new_text = compare_value_text(field_of(found->second, field));
            if (old_text != new_text)
                lines.push_back("Line Item - " + key + " - " + po_compare_item_field_label(field) + ": '" + old_text +
                                "' -> '" + new_text + "'");
        }
    }
    return lines;
}

std::string build_po_history_report(std::int64_t order_id, const Records& versions, const Records& display_rows,
                                    const OrderDetailReader& read_detail, const TextCatalog& texts) {
    // The order is looked up in the versions first and in the display rows second. The pointer
    // refers into those lists, which stay untouched during the call.
    const Record* found = nullptr;
    for (const Records* list : {&versions, &display_rows}) {
        for (const auto& row : *list)
            if (row_order_id(row) == order_id) {
                found = &row;
                break;
            }
        if (found) break;
    }
    // An unknown order is an error, while too few versions below is an ordinary answer returned as
    // text.
    if (!found) throw PoHistoryError(texts.t("po_history_need_one"));

    const std::string group = purchase_order_history_group_key(*found);
    // Members come from the versions alone, even when the order was found among the display rows.
    std::vector<const Record*> members;
    for (const auto& row : versions)
        if (purchase_order_history_group_key(row) == group) members.push_back(&row);
    // The sort is stable, so versions with equal sort keys keep the order in which they were
    // passed.
    std::stable_sort(members.begin(), members.end(), [](const Record* a, const Record* b) {
        return purchase_order_version_sort_key(*a) < purchase_order_version_sort_key(*b);
    });
    const std::string no_versions = texts.t("po_history_no_versions");
    if (members.size() < 2) return no_versions;

    std::vector<Record> details;
    for (const Record* row : members) {
        // The reader may be an empty function; calling it would throw, so every detail then counts
        // as missing.
        std::optional<Record> detail = read_detail ? read_detail(row_order_id(*row)) : std::nullopt;
        // A version whose detail cannot be read is skipped and its neighbours are compared
        // directly. Version numbers count the details read: if the second of three fails, the
        // third is shown as Version 2.
        if (detail && detail->is_object()) details.push_back(std::move(*detail));
    }
    // Checked again, because unreadable details may have left fewer than two to compare.
    if (details.size() < 2) return no_versions;

    std::vector<std::string> lines = {
        "PO Number: " + compare_value_text(field_of(field_of(details.front(), "header"), "po_number")),
        "Versions: " + std::to_string(details.size()),
        "",
    };
    bool any_difference = false;
    // Starts at 1 because each version is set against the one before it; three versions give two
    // sections, "Version 2 vs Version 1" and "Version 3 vs Version 2".
    for (std::size_t k = 1; k < details.size(); ++k) {
        const Json& previous = field_of(details[k - 1], "header");
        const Json& current = field_of(details[k], "header");
        const Record empty = Record::object();
        lines.push_back("Version " + std::to_string(k + 1) + " vs Version " + std::to_string(k));
        lines.push_back("Previous: " + version_label(previous.is_object() ? previous : empty));
        lines.push_back("Current:  " + version_label(current.is_object() ? current : empty));
        std::vector<std::string> diff = build_po_pair_diff_lines(details[k - 1], details[k], texts);
        if (diff.empty()) {
            lines.emplace_back("No differences.");
        } else {
            any_difference = true;
            lines.insert(lines.end(), diff.begin(), diff.end());
        }
        lines.emplace_back("");
    }
    // When no pair differs, the sections built so far are dropped and a single message is
    // returned.
    if (!any_difference) return texts.t("po_history_no_diff");
    // Trimming removes the blank line left after the last section.
    return trim(join(lines, "\n"));
}

}  // namespace moravel::domain::orders
