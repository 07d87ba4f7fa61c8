/*
 * Holds the fixed tables of the tech-pack list and the functions that read a row through them.
 * Filtering, sorting and cell texts share one field lookup, so the three agree on which value a
 * column stands for. The tables are built on first use and stay constant. The season choices are
 * separate: they are gathered from four sources, stripped of years, made unique without regard to
 * case, and sorted.
 */
#include "domain/techpack/list_filter.h"

#include "core/pattern.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/common/collections.h"
#include "domain/techpack/bom_display.h"

#include <algorithm>

namespace moravel::domain::techpack {

namespace {

// Gives a reference into `map` or to a shared null, so a missing key and a non-object look the
// same to callers. The reference must not outlive the map.
const Json& value_at(const Record& map, std::string_view key) {
    static const Json null_value;
    if (!map.is_object()) return null_value;
    auto it = map.find(key);
    return it == map.end() ? null_value : *it;
}

}  // namespace

// Pairs of field key and text key. The columns `select_flag`, `artwork_thumbnail` and
// `latest_user` have no entry, and neither has the image column, so they are not offered for
// sorting or filtering.
const ListOptions& TECH_PACK_SORT_KEY_OPTIONS() {
    static const ListOptions options = {
        {"created_at", "create_time_column"},
        {"buyer", "buyer_name"},
        {"style_code", "tech_pack_style_column"},
        {"parent_summary", "tech_pack_parent_column"},
        {"season", "tech_pack_season_column"},
        {"po_summary", "tech_pack_po_column"},
        {"ihd", "po_ihd_column"},
        {"ex_fty_date_plan", "production_ex_fty_date_plan_column"},
        {"bom_summary", "tech_pack_bom_column"},
        {"construction_summary", "tech_pack_construction_column"},
        {"size_summary", "samples_size_column"},
        {"sample_summary", "tech_pack_sample_column"},
        {"sample_quality", "samples_quality_column"},
        {"production_summary", "tech_pack_production_column"},
        {"quality_summary", "tech_pack_quality_column"},
        {"updated_at", "revised_time_column"},
    };
    return options;
}

// Built from the sort keys, so a key added there becomes a filter field as well.
const ListOptions& TECH_PACK_FILTER_FIELD_OPTIONS() {
    static const ListOptions options = [] {
        ListOptions all = {{ALL_FIELDS_KEY, "samples_filter_all_option"}};
        for (const ListOption& option : TECH_PACK_SORT_KEY_OPTIONS()) all.push_back(option);
        return all;
    }();
    return options;
}

const std::set<std::string, std::less<>>& TECH_PACK_DATE_FILTER_FIELDS() {
    static const std::set<std::string, std::less<>> fields = {"ihd", "created_at", "updated_at", "ex_fty_date_plan"};
    return fields;
}

// The order matters beyond display: the cell texts are produced in this order, and the tick cell
// is inserted by position.
const std::vector<TechPackColumn>& TECH_PACK_COLUMNS() {
    using A = ColumnAlign;
    static const std::vector<TechPackColumn> columns = {
        {"#0", "tech_pack_image_column", 96, A::Center},
        {"created_at", "create_time_column", 145, A::Center},
        {"select_flag", "tree_export", 60, A::Center},
        {"buyer", "buyer_name", 90, A::Left},
        {"style_code", "tech_pack_style_column", 110, A::Left},
        {"parent_summary", "tech_pack_parent_column", 130, A::Left},
        {"season", "tech_pack_season_column", 110, A::Center},
        {"po_summary", "tech_pack_po_column", 180, A::Left},
        {"ihd", "po_ihd_column", 115, A::Center},
        {"ex_fty_date_plan", "production_ex_fty_date_plan_column", 125, A::Center},
        {"bom_summary", "tech_pack_bom_column", 180, A::Left},
        {"artwork_thumbnail", "tech_pack_artwork_column", 88, A::Center},
        {"construction_summary", "tech_pack_construction_column", 180, A::Left},
        {"size_summary", "samples_size_column", 150, A::Left},
        {"sample_summary", "tech_pack_sample_column", 160, A::Left},
        {"sample_quality", "samples_quality_column", 120, A::Center},
        {"production_summary", "tech_pack_production_column", 180, A::Left},
        {"quality_summary", "tech_pack_quality_column", 160, A::Left},
        {"updated_at", "revised_time_column", 145, A::Center},
        {"latest_user", "latest_user_column", 140, A::Left},
    };
    return columns;
}

// Not the same set as the columns: `style_identity`, `collection` and `factory` are searched
// without having a column, while `latest_user` has a column but is not searched.
const std::vector<std::string>& TECH_PACK_SEARCH_FIELDS() {
    static const std::vector<std::string> fields = {
        "buyer",          "style_code",     "style_identity",       "parent_summary", "season",
        "po_summary",     "bom_summary",    "ihd",                  "ex_fty_date_plan", "construction_summary",
        "size_summary",   "sample_summary", "sample_quality",       "production_summary", "quality_summary",
        "collection",     "factory",        "created_at",           "updated_at"};
    return fields;
}

Json tech_pack_filter_field_value(const Record& fields, std::string_view field) {
    if (field == "updated_at") {
        const Json& updated = value_at(fields, "updated_at");
        // A value of blanks counts as missing here, so it also gives way to `last_updated`.
        if (!trim(json_text(updated)).empty()) return updated;
        return value_at(fields, "last_updated");
    }
    return value_at(fields, field);
}

bool tech_pack_row_matches_filter(const Record& fields, const ListFilter& filter) {
    return filter_matches_row(fields, filter, TECH_PACK_DATE_FILTER_FIELDS(), TECH_PACK_SEARCH_FIELDS(),
                              [](const Record& row, std::string_view field) {
                                  // Passing this lookup lets a filter on `updated_at` see the same
                                  // fallback that the cell shows.
                                  return tech_pack_filter_field_value(row, field);
                              });
}

SortKey tech_pack_sort_value(const Record& fields, std::string_view sort_key) {
    return parse_sort_value(sort_key, json_text(tech_pack_filter_field_value(fields, sort_key)));
}

std::vector<std::string> build_tech_pack_tree_values(const Record& fields, bool ticked) {
    std::vector<std::string> values = tech_pack_cell_texts(fields);
    // Position 1 is right after `created_at`, where `select_flag` stands once the image column is
    // left out. Moving that column in the table means changing this index too.
    values.insert(values.begin() + 1, tech_pack_check_display(ticked));
    return values;
}

std::vector<std::string> tech_pack_cell_texts(const Record& fields) {
    std::vector<std::string> values;
    values.reserve(18);
    for (const TechPackColumn& column : TECH_PACK_COLUMNS()) {
        // Of the 20 columns these two give no text, which leaves the 18 reserved above.
        if (column.key == "#0" || column.key == "select_flag") continue;
        // The empty text holds the artwork column's place; without it the later cells would shift
        // one column to the left.
        if (column.key == "artwork_thumbnail")
            values.emplace_back();
        else
            values.push_back(display_value(tech_pack_filter_field_value(fields, column.key)));
    }
    return values;
}

std::vector<std::string> collect_existing_tech_pack_season_options(const TechPackRows& rows,
                                                                   const std::vector<RecordPtr>& library,
                                                                   const std::vector<CostingRowPtr>& costing_items,
                                                                   const Records& order_rows) {
    // Matches a base, at least one space, slash or hyphen, and a final year of four or two digits.
    // "Spring 2024" gives "Spring" and "SS/24" gives "SS", while "SS24" does not match for want of
    // a separator. Only one ending goes: "FW 24-25" gives "FW 24".
    static const Pattern year_ending("^(.*?)[\\s/-]+(?:[0-9]{4}|[0-9]{2})$", Pattern::DotAll);
    std::vector<std::string> choices;
    std::set<std::string, std::less<>> seen;
    auto add = [&](const std::string& season, const std::string& year) {
        std::string text = trim(season);
        text = trim(data::split_season_display(Json(text), Json(year)).first);
        PatternMatch match;
        if (year_ending.full_match(text, &match)) text = trim(match.view(1));
        // Checked after the year is cut off, so a text with nothing before its year is dropped
        // along with the placeholders.
        if (text.empty() || text == "--" || text == "N/A" || text == "n/a" || text == "-") return;
        // The first spelling met is kept, so list rows take precedence over library records, then
        // costing rows, then orders: "Spring" from a row suppresses a later "SPRING".
        if (seen.insert(to_lower_text(text)).second) choices.push_back(text);
    };
    for (const TechPackListRow& row : rows) {
        std::string base = bom_text(row.fields, "season_base");
        // `season_base` is preferred, and `season` is used only when the base is empty; the year
        // is passed along in both cases.
        add(base.empty() ? bom_text(row.fields, "season") : base, bom_text(row.fields, "season_year"));
    }
    for (const RecordPtr& record : library) {
        if (!record) continue;
        const Json& overview = value_at(*record, "overview_data");
        std::string season = bom_text(overview, "season");
        std::string year = bom_text(overview, "season_year");
        // Season and year fall back separately, so an overview season can be paired with the year
        // stored on the record itself.
        add(season.empty() ? bom_text(*record, "season") : season,
            year.empty() ? bom_text(*record, "season_year") : year);
    }
    for (const CostingRowPtr& row : costing_items)
        if (row) add(bom_text(*row, "season"), bom_text(*row, "season_year"));
    for (const Record& order : order_rows) add(bom_text(order, "season"), bom_text(order, "season_year"));
    // Sorted on upper-cased text, so "autumn" comes before "Spring" despite its small letter.
    std::stable_sort(choices.begin(), choices.end(),
                     [](const std::string& a, const std::string& b) { return to_upper_text(a) < to_upper_text(b); });
    return choices;
}

}  // namespace moravel::domain::techpack
