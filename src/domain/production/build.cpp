/*
 * Turns purchase order rows into production order records and lays the users' saved edits over
 * them. Line items are parsed out of a row's raw_json text, narrowed to the row's style, and
 * condensed into colour, size, pack and quantity texts; the rest comes from the row itself and
 * from the parent and season lookups the caller supplies. The saved overlay, found by record_id,
 * is merged next, and the values shared by a style and season go on last. Nothing is kept between
 * calls.
 */
#include "domain/production/build.h"

#include "core/display.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/common/collections.h"
#include "domain/production/overlays.h"
#include "domain/production/record.h"

#include <set>

namespace moravel::domain::production {

namespace {

// A row that is not an object, or lacks the key, gives an empty text instead of throwing, so
// callers need to test for empty alone.
std::string build_text(const Json& row, const char* key) {
    if (!row.is_object()) return "";
    auto it = row.find(key);
    return it == row.end() ? std::string() : trim(truthy_text(*it));
}

std::string first_text(const Json& row, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        std::string text = build_text(row, key);
        if (!text.empty()) return text;
    }
    return "";
}

// Normalized the same way as the row's style in build_row, which is what lets
// production_items_for_style compare with a plain ==.
std::string item_style(const Json& item) { return normalize_style_identifier(first_text(item, {"mfg_style", "style_code"})); }

// The row's base order: its `po_base_order_id`, else its `id`, as a whole number.
long long base_order_id(const Json& row) {
    for (const char* key : {"po_base_order_id", "id"}) {
        std::string text = build_text(row, key);
        if (text.empty()) continue;
        // stoll throws on text with no leading number and on overflow; either way the next key is
        // tried, and 0 in the end stands for no base order.
        try {
            return std::stoll(text);
        } catch (const std::exception&) {
        }
    }
    return 0;
}

}  // namespace

std::vector<Record> production_order_line_items(const Json& order_row) {
    std::vector<Record> items;
    if (!order_row.is_object()) return items;
    auto raw = order_row.find("raw_json");
    if (raw == order_row.end() || !raw->is_string() || raw->get_ref<const std::string&>().empty()) return items;
    // With exceptions switched off, malformed text parses to a discarded value, which is not an
    // object and so gives an empty list.
    Json order = Json::parse(raw->get_ref<const std::string&>(), nullptr, false);
    if (!order.is_object()) return items;
    const Json* list = nullptr;
    if (auto it = order.find("items"); it != order.end()) {
        if (it->is_array()) list = &*it;
        else if (auto lines = order.find("line_items"); lines != order.end() && lines->is_array()) list = &*lines;
    }
    if (!list) return items;
    // Entries that are not objects are dropped here because later steps call value() on the items,
    // which throws on other kinds.
    for (const auto& item : *list)
        if (item.is_object()) items.push_back(item);
    return items;
}

std::vector<Record> production_items_for_style(const std::vector<Record>& items, std::string_view style) {
    if (style.empty()) return items;
    std::vector<Record> own;
    for (const auto& item : items)
        if (item_style(item) == style) own.push_back(item);
    return own.empty() ? items : own;
}

std::string production_style_color_summary(const std::vector<Record>& style_items) {
    std::vector<std::string> colors;
    std::set<std::string> seen;
    for (const auto& item : style_items) {
        std::string color = first_text(item, {"mfg_color", "color", "color_label"});
        // insert reports false for a colour already seen in folded form: "Navy" followed by "NAVY"
        // keeps "Navy" alone.
        if (color.empty() || !seen.insert(fold_case(color)).second) continue;
        colors.push_back(color);
    }
    return join(colors, ", ");
}

std::pair<std::string, std::string> production_style_size_summary(const Json& order_row,
                                                                  const std::vector<Record>& style_items) {
    std::vector<std::string> sizes;
    for (const auto& item : style_items) {
        std::string size = build_text(item, "size_desc");
        if (!size.empty()) sizes.push_back(size);
    }
    if (sizes.empty()) return {build_text(order_row, "size_range"), build_text(order_row, "size_scale")};
    std::vector<std::string> ordered = sort_size_codes(sizes);
    std::vector<std::string> packs;
    for (const auto& size : ordered) {
        // The first item of a size decides its pack quantity, and "-" holds the place of a missing
        // one, so the two texts keep the same count and order: sizes S, M and L with packs 1, none
        // and 2 give "S-M-L" and "1---2".
        std::string pack = "-";
        for (const auto& item : style_items) {
            if (normalize_size_code(build_text(item, "size_desc")) != size) continue;
            std::string text = build_text(item, "pack_qty");
            pack = text.empty() ? "-" : text;
            break;
        }
        packs.push_back(pack);
    }
    return {join(ordered, "-"), join(packs, "-")};
}

std::string production_style_order_qty(const Json& order_row, const std::vector<Record>& style_items) {
    double sum = 0.0;
    bool any = false;
    for (const auto& item : style_items) {
        double units = production_float_value(item.value("total_units", Json()));
        // Zero leaves `any` unset, so items whose units are all zero take the row's total_qty;
        // units of 120, 0 and 80 give 200.
        if (units == 0.0) continue;
        sum += units;
        any = true;
    }
    return any ? production_format_number(sum) : build_text(order_row, "total_qty");
}

bool production_is_missing_text(std::string_view text) {
    return text.empty() || text == "n/a" || text == "-" || text == "--" || text == "N/A";
}

ProductionParentLookup production_parent_lookup(const std::vector<const Json*>& tech_pack_rows) {
    ProductionParentLookup lookup;
    for (const Json* row : tech_pack_rows) {
        if (!row || !row->is_object()) continue;
        std::string style = normalize_style_identifier(row->value("style_code", Json()));
        if (style.empty() || lookup.count(style)) continue;
        std::string parent = data::tech_pack_record_parent_summary(*row);
        // An empty parent is not stored, so it leaves the style open for a later row that has one.
        if (!parent.empty()) lookup.emplace(style, parent);
    }
    return lookup;
}

namespace {

// One order from a source row and the line items of its order, read once for all its style rows.
Record build_row(const Json& row, int line_index, const ProductionParentLookup& parents,
                 const ProductionSeasonLookup& season_of, const std::vector<Record>& order_items) {
    const std::string style = normalize_style_identifier(row.value("style", Json()));
    const long long base = base_order_id(row);
    const std::string po_number = build_text(row, "po_number");
    std::string display = build_text(row, "po_display_row_id");
    if (display.empty()) display = base ? std::to_string(base) : (!po_number.empty() ? po_number : std::to_string(line_index));
    const std::vector<Record> items = production_items_for_style(order_items, style);

    Record order = Record::object();
    // An order without a style is the order itself: its base order names it,
    // never its place in a list that changes order.
    const std::string base_text = base ? std::to_string(base) : display;
    // build_production_rows finds the saved overlay by this id, so changing its form would detach
    // the edits already saved. Base order 4512 with style AB120 gives "po-4512-AB120".
    order["record_id"] = style.empty() ? "po-" + base_text : "po-" + base_text + "-" + style;
    order["source_type"] = "purchase_order";
    std::string source = base ? std::to_string(base) : build_text(row, "id");
    order["source_order_id"] = source;
    order["source_item_key"] = display;
    order["production_order"] = style.empty() ? "PROD-" + po_number : "PROD-" + po_number + "-" + style;
    order["buyer"] = first_text(row, {"buyer_name", "buyer"});
    auto parent = parents.find(style);
    order["parent"] = style.empty() || parent == parents.end() ? std::string() : parent->second;
    std::string season;
    for (const char* key : {"season", "season_display"}) {
        season = build_text(row, key);
        if (!production_is_missing_text(season)) break;
        // Without this, a placeholder such as "n/a" under the last key would stay in season and
        // keep the lookup below from running.
        season.clear();
    }
    if (season.empty() && season_of && !style.empty()) {
        season = trim(season_of(style));
        if (production_is_missing_text(season)) season.clear();
    }
    order["season"] = season;
    order["style"] = style;
    order["color"] = production_style_color_summary(items);
    auto [range, scale] = production_style_size_summary(row, items);
    order["size_range"] = range;
    order["size_scale"] = scale;
    order["order_qty"] = production_style_order_qty(row, items);
    for (const char* key : {"created_at", "dept_number", "store_number", "po_date", "po_time", "ship_date",
                            "cancel_date", "updated_at"})
        order[key] = build_text(row, key);
    order["po_number"] = po_number;
    std::string status = build_text(row, "status");
    order["status"] = status.empty() ? "draft" : status;
    return *normalize_production_order_row(order);
}

}  // namespace

// The row must be an object, as build_row calls value() on it; build_production_rows skips other
// kinds itself.
Record build_production_row_from_po(const Json& row, int line_index, const ProductionParentLookup& parents,
                                    const ProductionSeasonLookup& season_of) {
    return build_row(row, line_index, parents, season_of, production_order_line_items(row));
}

std::vector<Record> build_production_rows(const std::vector<Json>& source_rows, const std::vector<Record>& overlays,
                                          const ProductionParentLookup& parents,
                                          const ProductionSeasonLookup& season_of) {
    const auto saved = production_saved_row_map(overlays);
    const auto shared = production_saved_shared_fields_by_style_season(overlays);
    std::vector<Record> rows;
    rows.reserve(source_rows.size());
    int line_index = 0;
    // The style rows of one order follow each other and carry its one raw_json: it is read once.
    const std::string* items_of = nullptr;
    std::vector<Record> items;
    for (const auto& source : source_rows) {
        // Counted before the skip, so the number stays the row's place in source_rows.
        ++line_index;
        if (!source.is_object()) continue;
        auto raw = source.find("raw_json");
        const std::string* text = raw != source.end() && raw->is_string() ? &raw->get_ref<const std::string&>() : nullptr;
        // The texts are compared, not the pointers, and items_of points into source_rows, which
        // outlives the loop. A row without raw_json text sets items_of to null, so its empty items
        // are never reused for the next row.
        if (!text || !items_of || *items_of != *text) {
            items = production_order_line_items(source);
            items_of = text;
        }
        Record order = build_row(source, line_index, parents, season_of, items);
        auto overlay = saved.find(json_text(order["record_id"]));
        order = merge_production_overlay(order, overlay == saved.end() ? nullptr : &overlay->second);
        // The key is taken after the merge, so a style or season changed by the overlay picks the
        // shared values of the new pair.
        auto values = shared.find(production_style_season_key(order));
        if (values != shared.end()) order = apply_production_shared_fields(order, values->second);
        rows.push_back(std::move(order));
    }
    return rows;
}

}  // namespace moravel::domain::production
