#include "domain/costing/style_rows.h"

#include "core/display.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/collections.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

namespace moravel::domain::costing {

namespace {

const Json& field(const Json& map, std::string_view key) {
    static const Json null_value;
    if (!map.is_object()) return null_value;
    auto it = map.find(key);
    return it == map.end() ? null_value : *it;
}

bool shows_missing(const Json& value) { return display_value(value) == "-"; }

bool empty_or_zero(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_number()) return value.get<double>() == 0.0;
    if (value.is_string()) {
        std::string text = trim(value.get<std::string>());
        return text.empty() || text == "0";
    }
    return false;
}

std::string kind_of(const Json& item) { return to_lower_ascii(trim(json_text(field(item, "source_kind")))); }

std::string status_of(const Json& item, const std::string& current) {
    std::string own = trim(json_text(field(item, "status")));
    return normalize_workflow_status(Json(own.empty() ? current : own), "draft");
}

constexpr std::string_view WORKSHEET_SUMMARIES[] = {
    "dept_number", "mj_class", "sub_class", "color_code", "size_range", "size_scale", "allocation_multiple",
    "min_qty", "max_qty", "inner_pack", "outer_pack", "hanger_supplier", "hanger_type", "item_retail",
    "po_number", "total_units"};
constexpr std::string_view WORKSHEET_FIRST_VALUES[] = {"fabrication", "product_type", "ticket_type", "packing_type"};
constexpr std::string_view LINESHEET_FIRST_VALUES[] = {
    "dept_number", "mj_class", "sub_class", "fabrication", "manf_color", "color_code", "product_type",
    "ticket_type", "packing_type", "allocation_multiple", "min_qty", "max_qty", "hanger_supplier", "hanger_type",
    "item_retail", "po_number"};
constexpr std::string_view COPIED_FIELDS[] = {
    "description", "source_pdf", "created_at", "updated_at", "dept_number", "mj_class", "sub_class",
    "fabrication", "product_type", "ticket_type", "packing_type", "color_code", "allocation_multiple", "min_qty",
    "max_qty", "hanger_supplier", "hanger_type", "item_retail", "po_number", "size_range", "size_scale",
    "total_units", "inner_pack", "outer_pack"};

Record open_row(const Json& item, const Json& key, const std::string& style_code, bool worksheet,
                const CostingGroupLookups& lookups) {
    Record row = Record::object();
    row["group_key"] = key;
    row["collection"] = field(item, "collection");
    row["season"] = field(item, "season");
    row["source_season"] = field(item, "season");
    row["style_code"] = style_code;
    row["buyer"] = data::get_style_buyer(Json(style_code), lookups.active_prefixes);
    for (std::string_view name : COPIED_FIELDS) row[std::string(name)] = field(item, name);
    if (!worksheet) {
        row["size_range"] = display_value(field(item, "size_range"));
        row["size_scale"] = display_value(field(item, "size_scale"));
    }
    Json manf = field(item, "mfg_color");
    if (shows_missing(manf)) manf = field(item, "manf_color");
    if (worksheet && shows_missing(manf)) manf = field(item, "color_label");
    row["manf_color"] = manf;
    row["status"] = status_of(item, "draft");
    bool active = parse_active_flag(field(item, "is_active"), true);
    row["is_active"] = active;
    row["active"] = active ? "Active" : "Inactive";
    std::string editor = lookups.latest_user_of ? lookups.latest_user_of(normalize_style_identifier(Json(style_code)))
                                                : std::string();
    if (editor.empty()) editor = "-";
    row["latest_user"] = editor;
    row["latest_user_display"] = editor;
    row["variants"] = Json::array();
    return row;
}

// The distinct values a summary has seen so far: adding the variants one by
// one gives what summarize_costing_variant_fields gives over all of them.
struct SummaryValues {
    std::vector<std::string> values;

    void add(const Json& variant, std::initializer_list<std::string_view> keys) {
        for (std::string_view key : keys) {
            std::string value = display_value(field(variant, key));
            if (value == "-" || std::find(values.begin(), values.end(), value) != values.end()) continue;
            values.push_back(std::move(value));
            break;
        }
    }
    std::string text() const { return values.empty() ? std::string("-") : join(values, "\n"); }
};

constexpr std::size_t SUMMARY_COUNT = std::size(WORKSHEET_SUMMARIES);

// A row's summaries, kept beside it while the items are grouped.
struct RowSummaries {
    SummaryValues manf_color;
    std::array<SummaryValues, SUMMARY_COUNT> fields;

    void add(const Json& variant) {
        manf_color.add(variant, {"mfg_color", "manf_color", "color_label"});
        for (std::size_t i = 0; i < SUMMARY_COUNT; ++i) fields[i].add(variant, {WORKSHEET_SUMMARIES[i]});
    }
    const SummaryValues& of(std::string_view name) const {
        for (std::size_t i = 0; i < SUMMARY_COUNT; ++i)
            if (WORKSHEET_SUMMARIES[i] == name) return fields[i];
        return manf_color;
    }
};

void update_common(Record& row, const Json& item) {
    std::string updated = trim(json_text(field(item, "updated_at")));
    if (!updated.empty() && updated > trim(json_text(row["updated_at"]))) row["updated_at"] = updated;
    row["status"] = status_of(item, json_text(row["status"]));
}

}  // namespace

void assign_color_labels(Records& items) {
    std::map<std::string, int> counts;
    for (Record& item : items) {
        if (!item.is_object()) continue;
        int n = ++counts[display_value(field(item, "style_code"))];
        item["color_label"] = "Color " + std::to_string(n);
    }
}

Json normalize_costing_group_key(const Json& collection, const Json& season, const Json& style_code) {
    auto text = [](const Json& v) { return trim(v.is_null() ? std::string() : json_text(v)); };
    return Json::array({text(collection), text(season), text(style_code)});
}

std::string summarize_costing_variant_fields(const Json& variants, const std::vector<std::string_view>& keys) {
    std::vector<std::string> values;
    if (variants.is_array()) {
        for (const Json& item : variants) {
            for (std::string_view key : keys) {
                std::string value = display_value(field(item, key));
                if (value == "-" || std::find(values.begin(), values.end(), value) != values.end()) continue;
                values.push_back(std::move(value));
                break;
            }
        }
    }
    return values.empty() ? std::string("-") : join(values, "\n");
}

std::string summarize_costing_variant_value(const Json& variants, std::string_view key) {
    return summarize_costing_variant_fields(variants, {key});
}

Records group_costing_items(const Records& items, const CostingGroupLookups& lookups) {
    Records rows;
    std::vector<RowSummaries> summaries;  // per row
    std::unordered_map<std::string, std::size_t> index;  // group key JSON -> row
    for (const Record& item : items) {
        if (!item.is_object()) continue;
        const bool worksheet = kind_of(item) == "worksheet";
        Json style_given = field(item, "mfg_style");
        if (trim(json_text(style_given)).empty()) style_given = field(item, "style_code");
        Json key = worksheet
                       ? normalize_costing_group_key(field(item, "collection"), field(item, "season"),
                                                     Json(normalize_style_identifier(style_given)))
                       : normalize_costing_group_key(field(item, "collection"), field(item, "season"),
                                                     field(item, "style_code"));
        std::string key_text = key.dump();
        auto found = index.find(key_text);
        if (found == index.end()) {
            std::string code = json_text(worksheet ? style_given : field(item, "style_code"));
            found = index.emplace(key_text, rows.size()).first;
            rows.push_back(open_row(item, key, code, worksheet, lookups));
            summaries.emplace_back();
        }
        Record& row = rows[found->second];
        RowSummaries& summary = summaries[found->second];
        row["variants"].push_back(item);
        summary.add(item);
        update_common(row, item);
        if (worksheet) {
            bool active = row["is_active"].get<bool>() && parse_active_flag(field(item, "is_active"), true);
            row["is_active"] = active;
            row["active"] = active ? "Active" : "Inactive";
            row["manf_color"] = summary.manf_color.text();
            for (std::size_t i = 0; i < SUMMARY_COUNT; ++i)
                row[std::string(WORKSHEET_SUMMARIES[i])] = summary.fields[i].text();
            for (std::string_view name : WORKSHEET_FIRST_VALUES)
                if (shows_missing(row[std::string(name)])) row[std::string(name)] = field(item, name);
        } else {
            for (std::string_view name : {"description", "source_pdf", "created_at"})
                if (shows_missing(row[std::string(name)])) row[std::string(name)] = field(item, name);
            row["size_range"] = summary.of("size_range").text();
            row["size_scale"] = summary.of("size_scale").text();
            for (std::string_view name : {"total_units", "inner_pack", "outer_pack"})
                if (empty_or_zero(row[std::string(name)])) row[std::string(name)] = field(item, name);
            for (std::string_view name : LINESHEET_FIRST_VALUES)
                if (shows_missing(row[std::string(name)])) row[std::string(name)] = field(item, name);
        }
    }
    for (Record& row : rows) {
        row["source_season"] = row["season"];
        if (lookups.tech_pack_season_of) {
            std::string season = lookups.tech_pack_season_of(json_text(row["style_code"]));
            if (!season.empty()) row["season"] = season;
        }
    }
    return rows;
}

bool sync_costing_item_seasons_from_tech_pack(
    Records& costing_items, const std::function<std::string(const std::string& style_code)>& tech_pack_season_of) {
    bool changed = false;
    for (Record& row : costing_items) {
        if (!row.is_object()) continue;
        if (!row.contains("source_season")) row["source_season"] = field(row, "season");
        if (!tech_pack_season_of) continue;
        std::string season = tech_pack_season_of(json_text(field(row, "style_code")));
        if (!season.empty() && season != trim(json_text(field(row, "season")))) {
            row["season"] = season;
            changed = true;
        }
    }
    return changed;
}

}  // namespace moravel::domain::costing
