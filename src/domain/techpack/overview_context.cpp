/*
 * Collects what the overview of a style displays, preferring the style's overview data and falling
 * back to the record, its bill of materials or its design intents.
 * tech_pack_guess_overview_context drives the work and fills the field groups first, then the
 * fixed-size tables, then the design text. The small readers at the top return empty values for
 * missing or wrongly typed data, so the assembly code can chain fallbacks without checks. The
 * gender and the primary material are worked out once and reused by several values.
 */
#include "domain/techpack/overview_context.h"

#include "core/text.h"
#include "domain/common/collections.h"
#include "domain/techpack/preview_assets.h"

#include <algorithm>
#include <utility>

namespace moravel::domain::techpack {

namespace {

// A static object, so that map_at can return a reference that stays valid when there is nothing to
// point to.
const Json& empty_map() {
    static const Json map = Json::object();
    return map;
}

// The result refers into `record` when the key holds an object, so the record must outlive it.
// list_at below follows the same rule.
const Json& map_at(const Json& record, const char* key) {
    if (!record.is_object()) return empty_map();
    auto it = record.find(key);
    return it != record.end() && it->is_object() ? *it : empty_map();
}

const Json& list_at(const Json& record, const char* key) {
    static const Json none = Json::array();
    if (!record.is_object()) return none;
    auto it = record.find(key);
    return it != record.end() && it->is_array() ? *it : none;
}

// Objects and arrays count as empty, which keeps raw JSON out of the displayed values.
std::string text_at(const Json& map, const char* key) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    if (it == map.end() || it->is_object() || it->is_array()) return {};
    return trim(json_text(*it));
}

// All candidates are computed before the call, so the order in the list decides the preference but
// saves no work.
std::string first_of(std::initializer_list<std::string> values) {
    for (const std::string& value : values)
        if (!value.empty()) return value;
    return {};
}

std::string first_word(const std::string& text) {
    std::string trimmed = trim(text);
    std::size_t end = 0;
    while (end < trimmed.size() && !is_space_at(trimmed, end)) ++end;
    return trimmed.substr(0, end);
}

// The text cut at every pair of line breaks, pieces trimmed.
std::vector<std::string> paragraphs(const std::string& text) {
    std::vector<std::string> pieces;
    // Windows line ends are unified first, since "\r\n\r\n" contains no "\n\n" and would not be
    // cut.
    std::string normalised = replace_all(text, "\r\n", "\n");
    std::size_t start = 0;
    while (true) {
        std::size_t at = normalised.find("\n\n", start);
        pieces.push_back(trim(normalised.substr(start, at == std::string::npos ? std::string::npos : at - start)));
        if (at == std::string::npos) break;
        start = at + 2;
    }
    return pieces;
}

OverviewField field(const char* key, const char* label, std::string value, bool readonly = false) {
    return OverviewField{key, label, std::move(value), readonly};
}

// Joins the stored text with the design intents it does not already contain; the overview notes
// serve only when both give nothing. Stored "A\n\nB" with intents B, C and C gives "A\n\nB\n\nC".
std::string design_details_of(const Record& row, const Json& overview) {
    std::vector<std::string> parts;
    const std::string stored = overview.is_object() && overview.contains("design_details") &&
                                       !overview["design_details"].is_structured()
                                   ? json_text(overview["design_details"])
                                   : std::string();
    std::vector<std::string> stored_paragraphs;
    if (!trim(stored).empty()) {
        // The stored text goes in whole and untrimmed, as one part. Its paragraphs are kept apart
        // for the comparison below.
        parts.push_back(stored);
        stored_paragraphs = paragraphs(stored);
    }
    for (const Json& intent : list_at(row, "design_intent_data")) {
        if (!intent.is_object()) continue;
        std::string details = text_at(intent, "details");
        if (details.empty()) continue;
        // Two checks are needed: this one catches a repeated intent or one equal to the whole
        // stored text, the next one catches an intent equal to a single stored paragraph.
        if (std::find(parts.begin(), parts.end(), details) != parts.end()) continue;
        if (std::find(stored_paragraphs.begin(), stored_paragraphs.end(), details) != stored_paragraphs.end())
            continue;
        parts.push_back(details);
    }
    if (parts.empty())
        for (std::string& piece : paragraphs(text_at(row, "overview_notes")))
            if (!piece.empty()) parts.push_back(std::move(piece));
    return join(parts, "\n\n");
}

}  // namespace

// Sections are matched by name without regard to ASCII case. Within an item the description wins
// over the component, but an earlier item with only a component still beats a later one with a
// description.
std::string tech_pack_bom_primary_material(const Json& bom_data) {
    if (!bom_data.is_array()) return {};
    for (const Json& section : bom_data) {
        if (!section.is_object() || to_upper_ascii(text_at(section, "section")) != "MATERIAL") continue;
        for (const Json& item : list_at(section, "items")) {
            if (!item.is_object()) continue;
            std::string candidate = first_of({text_at(item, "description"), text_at(item, "component")});
            if (!candidate.empty()) return candidate;
        }
    }
    return {};
}

std::vector<std::string> tech_pack_overview_size_models(const Record& row) {
    std::vector<std::string> models;
    for (const Json& model : list_at(row, "pom_data")) {
        if (!model.is_object()) continue;
        std::string name = text_at(model, "grading_model");
        if (!name.empty()) models.push_back(replace_all(name, "_", " "));
    }
    std::vector<std::string> hints;
    // value() returns a copy, which this reference keeps alive to the end of the function. A
    // missing entry gives null.
    const Json& ranges = map_at(row, "overview_data").value("size_ranges", Json());
    auto add_hint = [&](const Json& entry) {
        if (entry.is_structured()) return;
        std::string hint = trim(json_text(entry));
        if (!hint.empty()) hints.push_back(replace_all(hint, "_", " "));
    };
    // The size ranges may be stored as a list or as a single value; both end up as hints.
    if (ranges.is_array()) {
        for (const Json& entry : ranges) add_hint(entry);
    } else {
        add_hint(ranges);
    }
    // With nothing to order by, the models keep their stored order.
    if (hints.empty()) return models;
    // The rank of a model is the index of the first hint whose first word occurs anywhere in its
    // name. Hints "Petite 0-16" and "Misses" rank "Misses Alpha" 1, "Petite" 0 and "Toddler" 2,
    // which is the hint count, so unmatched models go last.
    auto position = [&](const std::string& model) {
        const std::string upper = to_upper_ascii(model);
        for (std::size_t i = 0; i < hints.size(); ++i) {
            std::string word = to_upper_ascii(first_word(hints[i]));
            if (!word.empty() && upper.find(word) != std::string::npos) return i;
        }
        return hints.size();
    };
    // Sorting by rank, then by upper-case name, makes the order within one hint alphabetical
    // whatever the letter case. The original spelling travels along as the value.
    std::vector<std::pair<std::pair<std::size_t, std::string>, std::string>> keyed;
    for (const std::string& model : models) keyed.push_back({{position(model), to_upper_ascii(model)}, model});
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    models.clear();
    for (auto& entry : keyed) models.push_back(std::move(entry.second));
    return models;
}

TechPackOverviewContext tech_pack_guess_overview_context(const Record& row) {
    const Json& overview = map_at(row, "overview_data");
    auto ov = [&](const char* key) { return text_at(overview, key); };
    auto rec = [&](const char* key) { return text_at(row, key); };
    TechPackOverviewContext context;

    context.owner_fields = {
        field("request_no", "Request No", ov("request_no")),
        field("status", "Status", first_of({ov("status"), rec("production_status")})),
        field("designer", "Designer", ov("designer")),
        field("product_manager", "Sourcing Manager", ov("product_manager")),
        field("tech_designer", "Tech Designer", ov("tech_designer")),
        field("carryover_new", "New/Carryover", ov("carryover_new")),
        field("design_status", "Design Status", ov("design_status")),
        field("technical_status", "Technical Status", ov("technical_status")),
    };

    // Falls back to null when the record has no bill of materials, which the material lookup
    // answers with an empty text.
    const Json& bom = row.is_object() && row.contains("bom_data") ? row["bom_data"] : Json();
    const std::string material = tech_pack_bom_primary_material(bom);
    // The fabric category is derived from the material text only when none is stored: "Cotton Knit
    // Jersey" gives KNIT, other texts leave the field blank.
    const std::string knit = contains_ci(material, "knit") ? "KNIT" : "";
    context.product_fields = {
        field("program_name", "Program Name", infer_tech_pack_program_name(row, overview)),
        field("style_code", "*Style No", rec("style_code"), true),
        field("style_name", "Style Description", rec("style_name")),
        field("pom_match", "POM Match", ov("pom_match")),
        field("fabric_category", "Fabric Category", first_of({ov("fabric_category"), knit})),
        field("commodity", "Commodity", ov("commodity")),
        field("item_type", "Item Type", ov("item_type")),
        field("primary_material", "Primary Material", first_of({ov("primary_material"), material})),
        field("offers_mass_created", "Offers Mass Created", ov("offers_mass_created")),
    };

    const std::string gender = infer_tech_pack_gender(row, overview);
    // The season and its year are resolved together from the first filled source of each, and the
    // split supplies both hierarchy fields.
    auto [season, year] = data::split_season_display(first_of({ov("season"), rec("season_base"), rec("season")}),
                                                     first_of({ov("season_year"), rec("season_year")}));
    context.hierarchy_fields = {
        field("season", "Season", season),
        field("season_year", "Season Year", year),
        field("seasonal_attribute", "Seasonal Attribute", ov("seasonal_attribute")),
        field("brand", "Brand", first_of({ov("brand"), rec("collection")})),
        field("gender", "Gender", gender),
        field("sbu_organization_code", "SBU/Organization Code", ov("sbu_organization_code")),
        field("family_of_business", "Family of Business", first_of({ov("family_of_business"), gender})),
        field("division_display", "Division", ov("division_display")),
        field("product_type_maj_class", "Product Type/Maj Class",
              first_of({ov("product_type_maj_class"), ov("class_name")})),
        field("earliest_ex_factory_date", "Earliest Ex-Factory Date", ov("earliest_ex_factory_date")),
        field("in_dc_date", "In DC Date", ov("in_dc_date")),
        field("target_first_cost", "Target First Cost", ov("target_first_cost")),
        field("target_qty", "Target Qty", ov("target_qty")),
    };

    context.lead_style_fields = {
        field("lead_style_no", "Lead Style No", ov("lead_style_no")),
        field("lead_season", "Season", ov("lead_season")),
        field("lead_season_year", "Season Year", ov("lead_season_year")),
    };

    for (const Json& color : list_at(overview, "colors")) {
        // The limit counts rows added, not entries read, so an entry that is not an object takes
        // no place. Further colours are not shown.
        if (context.color_rows.size() == 6) break;
        if (!color.is_object()) continue;
        OverviewColorRow entry;
        // One stored name fills both columns, while the colorway type is set only when a colorway
        // is present.
        entry.name = entry.csp_ref = text_at(color, "color_name");
        entry.duvidu_name = text_at(color, "colorway");
        entry.colorway_type = entry.duvidu_name.empty() ? "" : "NEW SOLID";
        context.color_rows.push_back(std::move(entry));
    }
    while (context.color_rows.size() < 6) {
        OverviewColorRow blank;
        // Only the first four places offer the selection text. With two colours, blank rows three
        // and four get it and rows five and six stay empty.
        if (context.color_rows.size() < 4) blank.colorway_type = "--Select--";
        context.color_rows.push_back(std::move(blank));
    }

    // The first letter of the gender, in upper case, goes into every filled size row: "Women"
    // gives "W".
    const std::string family = gender.empty() ? "" : to_upper_ascii(gender.substr(0, 1));
    // The models arrive already ordered by the size-range hints, so when there are more than six,
    // the ones ranked last are cut.
    for (const std::string& model : tech_pack_overview_size_models(row)) {
        if (context.size_rows.size() == 6) break;
        context.size_rows.push_back({model, first_word(model), family});
    }
    while (context.size_rows.size() < 6) context.size_rows.push_back({});

    for (const Json& treatment : list_at(overview, "treatments")) {
        if (context.treatment_rows.size() == 4) break;
        if (treatment.is_structured()) continue;
        // Blank treatments are skipped before they take one of the four places, so the filled rows
        // stay together at the top.
        std::string text = trim(json_text(treatment));
        if (!text.empty()) context.treatment_rows.push_back({text, "", "--Select--"});
    }
    while (context.treatment_rows.size() < 4) context.treatment_rows.push_back({"", "", "--Select--"});

    context.design_details = design_details_of(row, overview);
    return context;
}

}  // namespace moravel::domain::techpack
