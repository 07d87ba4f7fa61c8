/*
 * Turns an order's line items into one summary per colour and keeps the ship quantities a user
 * enters for each colour. Items are grouped by colour label, each group is added up by size, and
 * the stored quantity is then looked up in the order's JSON map under the colour's storage key.
 * Loading and dumping that map are a pair, and the dump drops whatever is empty. Quantities pass
 * between the functions as formatted text and are turned into numbers only for the arithmetic.
 */
#include "domain/production/detail_colors.h"

#include "core/display.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/production/record.h"

#include <algorithm>
#include <cmath>

namespace moravel::domain::production {

namespace {

// A missing key, a null and an item that is not an object all give "". The text is left untrimmed
// so that a caller can tell a blank value from an absent one.
std::string detail_raw_text(const Json& item, const char* key) {
    if (!item.is_object()) return "";
    auto it = item.find(key);
    if (it == item.end() || it->is_null()) return "";
    return json_text(*it);
}

std::string detail_trimmed(const Json& item, const char* key) { return trim(detail_raw_text(item, key)); }

}  // namespace

// The emptiness test comes before the trim, so a key holding only blanks ends the search: a blank
// `mfg_color` beside the colour "Navy" gives "No Color".
std::string production_line_item_color_label(const Json& item) {
    for (const char* key : {"mfg_color", "color", "color_label"}) {
        std::string text = detail_raw_text(item, key);
        if (text.empty()) continue;
        text = trim(text);
        return text.empty() ? PRODUCTION_NO_COLOR_LABEL : text;
    }
    return PRODUCTION_NO_COLOR_LABEL;
}

// This key ties a summary to its entry in the stored map, so a change to how it is formed would
// orphan quantities already saved. "  Navy   Blue " becomes "navy blue".
std::string production_color_storage_key(std::string_view label) {
    std::string text = trim(label);
    if (text.empty()) text = PRODUCTION_NO_COLOR_LABEL;
    std::string key = collapse_whitespace(to_lower_text(text));
    return key.empty() ? "no color" : key;
}

// Groups are compared by the lower-cased label, so "Navy" and "NAVY" fall together under the
// spelling met first. Inner blanks still count here, unlike in the storage key. Items keep their
// order within a group.
std::vector<ProductionColorGroup> production_group_line_items_by_color(const std::vector<Record>& items) {
    std::vector<std::pair<std::string, ProductionColorGroup>> groups;
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        std::string label = production_line_item_color_label(item);
        std::string key = to_lower_text(label);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& group) { return group.first == key; });
        if (it == groups.end()) {
            groups.push_back({key, ProductionColorGroup{label, {}}});
            // push_back may move the vector's elements, so the iterator is taken afresh before it
            // is used.
            it = groups.end() - 1;
        }
        it->second.items.push_back(item);
    }
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ProductionColorGroup> out;
    for (auto& group : groups) out.push_back(std::move(group.second));
    return out;
}

Record load_production_color_quantity_map(const Json& row) {
    Record map = Record::object();
    std::string text = row.is_object() ? detail_trimmed(row, "color_quantity_json") : std::string();
    if (text.empty()) return map;
    // Parsing runs without exceptions; broken text gives a discarded value, which fails the object
    // test below and leaves the map empty.
    Json parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_object()) return map;
    for (const auto& [key, value] : parsed.items()) {
        if (!value.is_object()) continue;
        Record fields = Record::object();
        for (const auto& [field, inner] : value.items()) {
            // Null, false and a numeric 0 all count as no value and become "". The text "0" is
            // kept as it is.
            const bool empty = inner.is_null() || (inner.is_boolean() && !inner.get<bool>()) ||
                               (inner.is_number() && inner.get<double>() == 0.0);
            fields[field] = empty ? std::string() : trim(json_text(inner));
        }
        map[key] = std::move(fields);
    }
    return map;
}

// A colour left without a filled field disappears:
// {"navy":{"ship_qty":""},"red":{"ship_qty":"120"}} is written as {"red":{"ship_qty":"120"}}.
std::string dump_production_color_quantity_map(const Json& map) {
    if (!map.is_object()) return "";
    Json out = Json::object();
    for (const auto& [key, value] : map.items()) {
        if (!value.is_object()) continue;
        Json fields = Json::object();
        for (const auto& [field, inner] : value.items()) {
            std::string text = inner.is_null() ? std::string() : trim(json_text(inner));
            if (!text.empty()) fields[field] = text;
        }
        if (!fields.empty()) out[key] = std::move(fields);
    }
    return out.empty() ? std::string() : dump_json(out);
}

// Shipping 125 against an order of 100 gives "25" and "25%"; shipping 75 gives "-25" and "-25%".
// The percentage is left empty for an order of 0 to avoid dividing by it.
std::pair<std::string, std::string> production_over_short(std::string_view ship_qty, std::string_view order_qty) {
    const double ship = production_float_value(Json(std::string(ship_qty)));
    const double order = production_float_value(Json(std::string(order_qty)));
    const double difference = ship - order;
    std::string percent = order == 0.0 ? std::string() : production_format_number(difference / order * 100.0) + "%";
    return {production_format_number(difference), percent};
}

ProductionColorSummary production_color_summary_from_items(const std::string& label, const std::vector<Record>& items,
                                                           const Record& row) {
    ProductionColorSummary summary;
    summary.color_label = label;
    summary.color_key = production_color_storage_key(label);
    summary.items = items;
    std::vector<std::string> sizes;
    for (const auto& item : items) {
        std::string size = detail_trimmed(item, "size_desc");
        if (!size.empty()) sizes.push_back(size);
    }
    summary.size_labels = sort_size_codes(sizes);
    // Quantities are added under the normalised size code, so several lines of one size make one
    // total. The labels from sort_size_codes are used as keys into these maps below and must be
    // the same codes, since a label not found there would count as 0.
    for (const auto& item : items) {
        std::string size = detail_trimmed(item, "size_desc");
        if (size.empty()) continue;
        std::string code = normalize_size_code(size);
        summary.pack_qty_by_size[code] += production_float_value(item.value("pack_qty", Json()));
        summary.order_qty_by_size[code] += production_float_value(item.value("total_units", Json()));
    }
    double per_pack = 0.0, ordered = 0.0;
    std::vector<std::string> scale;
    for (const auto& size : summary.size_labels) {
        per_pack += summary.pack_qty_by_size[size];
        ordered += summary.order_qty_by_size[size];
        scale.push_back(production_format_number(summary.pack_qty_by_size[size]));
    }
    summary.unit_per_pack = production_format_number(per_pack);
    summary.size_range = join(summary.size_labels, "-");
    summary.size_scale = join(scale, "-");
    summary.order_qty = production_format_number(ordered);
    Record map = load_production_color_quantity_map(row);
    double stored = 0.0;
    // The lookup needs the color_key set above. Without a stored quantity the shipment equals the
    // order, so the difference worked out next is 0.
    if (auto it = map.find(summary.color_key); it != map.end() && it->is_object())
        stored = production_float_value(it->value("ship_qty", Json()));
    summary.ship_qty = stored > 0.0 ? production_format_number(stored) : summary.order_qty;
    auto [difference, percent] = production_over_short(summary.ship_qty, summary.order_qty);
    summary.over_short_ship_qty = difference;
    summary.over_short_ship_percent = percent;
    return summary;
}

std::vector<ProductionColorSummary> production_color_summaries(const Record& row, const std::vector<Record>& items) {
    std::vector<ProductionColorSummary> summaries;
    for (const auto& group : production_group_line_items_by_color(items))
        summaries.push_back(production_color_summary_from_items(group.label, group.items, row));
    return summaries;
}

// Texts "120" and "80" give "200". A sum of 0 becomes "" so that the order shows no ship quantity
// instead of a zero.
std::string production_colors_ship_qty(const std::vector<std::string>& ship_texts) {
    double sum = 0.0;
    for (const auto& text : ship_texts) sum += production_float_value(Json(text));
    return sum == 0.0 ? std::string() : production_format_number(sum);
}

// The packing rule works on a whole record, so a scratch one with just the two inputs is built,
// recalculated and read back; the caller's order is not touched. Negative numbers also return the
// empty result.
ProductionPacking production_packing_of(std::string_view ship_qty, std::string_view unit_per_carton) {
    Record scratch{{"ship_qty", std::string(ship_qty)}, {"unit_per_carton", std::string(unit_per_carton)}};
    const double shipped = production_float_value(scratch["ship_qty"]);
    const double per_carton = production_float_value(scratch["unit_per_carton"]);
    if (shipped <= 0.0 || per_carton <= 0.0) return {};
    recalculate_production_packing(scratch);
    return {record_text(scratch, "carton_qty"), record_text(scratch, "odd_carton_qty"),
            record_text(scratch, "odd_carton_dimension")};
}

}  // namespace moravel::domain::production
