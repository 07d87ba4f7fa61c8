/*
 * Carries consumption lines over into the costing form of a style.
 * costing_form_following_consumption opens the form, groups the versions by type, and fills the
 * material lines from the "costing" version and the actual lines from the "production" one. Told
 * what was loaded, it applies just the changes; otherwise it rebuilds the lists from the saved
 * lines. Lines are paired by an identity text rather than by position, so that prices, notes and
 * line ids already on the form survive. Separate helpers report which lines changed and write a
 * value into a style's row of BOM consumption.
 */
#include "domain/costing/consumption_follow.h"

#include "core/style_code.h"
#include "core/text.h"
#include "domain/costing/form_cache.h"
#include "domain/costing/form_record.h"
#include "domain/techpack/consumption.h"
#include "store/tech_pack_merge.h"

#include <set>

namespace moravel::domain::costing {

// Empty text stands for a missing key and for a map that is not an object, so the helpers below
// can chain fallbacks without checks.
std::string follow_field(const Json& map, std::string_view key) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    return it == map.end() ? std::string() : trim(json_text(*it));
}

Json costing_price_fields_of_bom_item(const Json& item) {
    Json fields = Json::object();
    if (follow_field(item, "item_code").empty()) return fields;
    if (std::string price = follow_field(item, "standard_price"); !price.empty()) fields["price"] = price;
    if (std::string currency = to_upper_text(follow_field(item, "currency")); !currency.empty())
        fields["currency"] = currency;
    return fields;
}

std::string follow_first(const Json& map, std::initializer_list<std::string_view> keys) {
    for (auto key : keys)
        if (std::string text = follow_field(map, key); !text.empty()) return text;
    return {};
}

std::string follow_first_of(std::initializer_list<std::string> texts) {
    for (const auto& text : texts)
        if (!text.empty()) return text;
    return {};
}

std::string follow_line_code(const Json& line) { return follow_first(line, {"item_code", "bom_item_code"}); }

// The reference points into `map` or to a shared empty list, so it must not outlive `map` or a
// change of it.
const Json& follow_list(const Json& map, std::string_view key) {
    static const Json empty = Json::array();
    if (!map.is_object()) return empty;
    auto it = map.find(key);
    return it != map.end() && it->is_array() ? *it : empty;
}

// Matching ignores case and outer blanks. An unknown type becomes "costing" or stays as its own
// cleaned text, depending on the flag.
std::string follow_version_type(const Json& value, bool default_costing) {
    std::string type = to_lower_ascii(trim(json_text(value)));
    for (const auto& entry : store::TECH_PACK_CONSUMPTION_VERSION_TEMPLATES)
        if (type == entry.version_type) return type;
    return default_costing ? "costing" : type;
}

// A difference in one of these makes a saved line count as changed; a change in another field
// alone does not reach the form by difference. The size 16 is spelled out, so it must grow with
// the list.
const char* const FOLLOW_LINE_FIELDS[16] = {
    "line_id",      "costing_id", "bom_item_id", "bom_item_code", "bom_item_name", "fabric_type",
    "section",      "color",      "usage_scope", "trim_size_um",  "length_value",  "width_value",
    "gsm_value",    "waste_percent", "uom",      "consumption"};

namespace {

// `present` tells a version without a line list, which leaves the form alone, from one whose list
// is empty, which can clear the actual lines.
struct FollowVersionLines {
    bool present = false;
    std::vector<Json> lines;
};

std::map<std::string, FollowVersionLines> follow_versions_by_type(const Json& versions) {
    std::map<std::string, FollowVersionLines> out;
    if (!versions.is_array()) return out;
    for (const auto& version : versions) {
        if (!version.is_object()) continue;
        FollowVersionLines entry;
        auto it = version.find("lines");
        if (it != version.end() && it->is_array()) {
            entry.present = true;
            for (const auto& line : *it)
                if (line.is_object()) entry.lines.push_back(line);
        }
        // Of two versions with the same type the later one replaces the earlier.
        out[follow_version_type(version.value("version_type", Json()), false)] = std::move(entry);
    }
    return out;
}

// One list of the form rebuilt from one version: every line of the version
// over the form's line of its identity; `keep_unmatched`: the form's lines
// the version lacks follow.
Json follow_rebuild_list(const std::vector<Record>& bom_items, const std::string& style, const Json& form_lines,
                         const std::vector<Json>& version_lines, bool keep_unmatched) {
    auto preserved = costing_form_lines_by_identity(form_lines);
    Json out = Json::array();
    std::set<std::string> identities;
    for (const auto& line : version_lines) {
        std::string identity = costing_form_line_identity_text(line);
        identities.insert(identity);
        auto it = preserved.find(identity);
        out.push_back(costing_form_line_of_consumption(bom_items, line, style,
                                                       it == preserved.end() ? Json() : Json(it->second)));
    }
    // Form lines already rebuilt above are skipped by identity, or they would appear twice.
    if (keep_unmatched)
        for (const auto& line : form_lines)
            if (line.is_object() && !identities.count(costing_form_line_identity_text(line))) out.push_back(line);
    return out;
}

// Only the difference between the version as loaded and as saved reaches the
// form: lines added or changed take their form line's place (or follow), lines
// removed go; form lines the version never had stay.
Json follow_apply_difference(const std::vector<Record>& bom_items, const std::string& style, const Json& form_lines,
                             const std::vector<Json>& loaded, const std::vector<Json>& saved) {
    std::map<std::string, const Json*> loaded_by_id;
    for (const auto& line : loaded) loaded_by_id[follow_field(line, "line_id")] = &line;
    std::set<std::string> saved_identities, saved_ids;
    for (const auto& line : saved) {
        saved_identities.insert(costing_form_line_identity_text(line));
        saved_ids.insert(follow_field(line, "line_id"));
    }
    // A line is gone when its id is no longer saved and no saved line has its identity. Deleting a
    // line and entering one of the same identity under a new id therefore keeps the form line.
    std::set<std::string> removed;
    for (const auto& line : loaded)
        if (!saved_ids.count(follow_field(line, "line_id")))
            if (std::string identity = costing_form_line_identity_text(line); !saved_identities.count(identity))
                removed.insert(identity);
    Json out = Json::array();
    for (const auto& line : form_lines)
        if (line.is_object() && !removed.count(costing_form_line_identity_text(line))) out.push_back(line);
    for (const auto& line : saved) {
        auto it = loaded_by_id.find(follow_field(line, "line_id"));
        // A line equal to its loaded state is skipped, which keeps edits made on the form since
        // then. One with a new id has no loaded state and counts as changed.
        bool same = it != loaded_by_id.end();
        if (same)
            for (const char* key : FOLLOW_LINE_FIELDS)
                if (follow_field(*it->second, key) != follow_field(line, key)) same = false;
        if (same) continue;
        std::string identity = costing_form_line_identity_text(line);
        bool placed = false;
        // Form lines with this identity are redone in place, keeping their position and own
        // values; a blank identity matches none and the line goes to the end.
        for (auto& kept : out)
            if (!identity.empty() && costing_form_line_identity_text(kept) == identity) {
                kept = costing_form_line_of_consumption(bom_items, line, style, kept);
                placed = true;
            }
        if (!placed) out.push_back(costing_form_line_of_consumption(bom_items, line, style));
    }
    return out;
}

}  // namespace

// Several BOM items may share a code. The first one whose style list holds the style wins, else
// the first with the code; an empty style takes the first straight away, and no match gives an
// empty record.
Record bom_item_for_costing_line(const std::vector<Record>& bom_items, const Json& line, const Json& style_code) {
    std::string code = follow_line_code(line);
    if (code.empty()) return Record::object();
    std::string style = normalize_style_identifier(style_code);
    const Record* first = nullptr;
    for (const auto& item : bom_items) {
        if (!item.is_object() || follow_field(item, "item_code") != code) continue;
        if (style.empty() || techpack::style_code_matches_bom_style_list(item.value("style_code", Json()), style))
            return item;
        if (!first) first = &item;
    }
    return first ? *first : Record::object();
}

std::string costing_form_line_identity_text(const Json& line) {
    Json key = _costing_form_line_match_key(line);
    // An empty result marks a line with nothing to identify it; the map below leaves such lines
    // out.
    return costing_form_line_key_is_blank(key) ? std::string() : dump_json(key);
}

std::map<std::string, Record> costing_form_lines_by_identity(const Json& lines) {
    std::map<std::string, Record> map;
    if (!lines.is_array()) return map;
    for (const auto& line : lines) {
        if (!line.is_object()) continue;
        if (std::string identity = costing_form_line_identity_text(line); !identity.empty()) map[identity] = line;
    }
    return map;
}

// Fills most fields from the first source that has text: the consumption line, then the BOM item,
// then the preserved line. Price, currency and usage scope start with the preserved line instead,
// so values already on the form are not overwritten.
Record costing_form_line_of_consumption(const std::vector<Record>& bom_items, const Json& line,
                                        const Json& style_code, const Json& preserved) {
    Record bom = bom_item_for_costing_line(bom_items, Json{{"item_code", follow_line_code(line)}}, style_code);
    const Json kept = preserved.is_object() ? preserved : Json::object();
    Record out = kept.is_object() ? Record(kept) : Record::object();
    out["item_code"] = follow_first_of({follow_field(line, "bom_item_code"), follow_field(line, "item_code"),
                                        follow_field(kept, "item_code")});
    out["name"] = follow_first_of({follow_field(line, "bom_item_name"), follow_field(line, "name"),
                                   follow_field(bom, "item_name"), follow_field(kept, "name")});
    out["type"] = follow_first_of({follow_field(line, "fabric_type"), follow_field(line, "type"),
                                   follow_field(bom, "item_type"), follow_field(bom, "section"), follow_field(kept, "type")});
    out["section"] =
        follow_first_of({follow_field(line, "section"), follow_field(bom, "section"), follow_field(kept, "section")});
    out["color"] = follow_first_of({follow_field(line, "color"), follow_field(bom, "color"), follow_field(kept, "color")});
    // Presence decides here, not text: a consumption cleared to "" clears the form's, while a line
    // without the field keeps it.
    out["consumption"] =
        line.contains("consumption") ? follow_field(line, "consumption") : follow_field(kept, "consumption");
    out["uom"] = follow_first_of({follow_field(line, "uom"), follow_field(bom, "purchase_uom"), follow_field(bom, "uom"),
                                  follow_field(kept, "uom")});
    out["loss_percent"] = follow_first_of({follow_field(line, "waste_percent"), follow_field(bom, "waste_percent"),
                                           follow_field(kept, "loss_percent")});
    // With 2.50 on the form and 3.00 in the BOM the price stays 2.50; an empty form price takes
    // 3.00.
    out["price"] = follow_first_of({follow_field(kept, "price"), follow_field(bom, "standard_price")});
    out["currency"] = follow_first_of({follow_field(kept, "currency"), follow_field(bom, "currency")});
    out["note"] = follow_field(kept, "note");
    out["usage_scope"] = follow_first_of({follow_field(kept, "usage_scope"), follow_field(line, "usage_scope"), "All"});
    Record normalised = normalize_costing_form_line(out);
    // The store keeps a line by its id across rebuilds.
    if (std::string id = follow_field(kept, COSTING_FORM_LINE_ID_KEY); !id.empty())
        normalised[COSTING_FORM_LINE_ID_KEY] = id;
    return normalised;
}

Record costing_form_following_consumption(const std::vector<Record>& bom_items, const std::string& style,
                                          const std::vector<Record>& stored, const Json& versions,
                                          const Json& loaded_versions) {
    Record form = costing_form_to_open(stored, style);
    auto saved_by_type = follow_versions_by_type(versions);
    // A list of loaded versions, even an empty one, selects the difference mode; anything else
    // rebuilds from the saved lines.
    bool by_difference = loaded_versions.is_array();
    auto loaded_by_type = follow_versions_by_type(loaded_versions);
    auto rebuild = [&](const char* list, const char* type, bool keep_unmatched) {
        auto it = saved_by_type.find(type);
        // A type that was not sent, or sent without a line list, leaves its form list untouched.
        if (it == saved_by_type.end() || !it->second.present) return;
        const Json& current = follow_list(form, list);
        // A version with no lines leaves none in a list it alone gives (the
        // actual lines), whether its lines are taken whole or by their changes.
        if (!keep_unmatched && it->second.lines.empty()) {
            form[list] = Json::array();
            return;
        }
        if (by_difference) {
            // A type absent from the loaded versions has no earlier lines, so its saved lines
            // count as added.
            auto before = loaded_by_type.find(type);
            std::vector<Json> none;
            form[list] = follow_apply_difference(bom_items, style, current,
                                                 before == loaded_by_type.end() ? none : before->second.lines,
                                                 it->second.lines);
        } else {
            form[list] = follow_rebuild_list(bom_items, style, current, it->second.lines, keep_unmatched);
        }
    };
    rebuild("material_lines", "costing", true);
    rebuild("actual_lines", "production", false);
    // Runs after both rebuilds because the actual lines are synced against the material lines,
    // which must already be up to date.
    form["actual_lines"] =
        _sync_costing_form_actual_scope_from_materials(follow_list(form, "material_lines"), follow_list(form, "actual_lines"));
    std::string now = _costing_form_now_text();
    // One timestamp serves both fields, so a new form starts with equal created and updated times.
    form["updated_at"] = now;
    if (follow_field(form, "created_at").empty()) form["created_at"] = now;
    return form;
}

// Reports lines whose item code or consumption differs from the line of the same id in the same
// loaded version type; a change of color alone is not reported. New ids count as changed, and
// without a loaded list every line does.
std::vector<ChangedConsumptionLine> consumption_lines_changed_since(const Json& versions, const Json& loaded_versions) {
    std::vector<ChangedConsumptionLine> changed;
    if (!versions.is_array()) return changed;
    // Line id -> (item code, consumption) as loaded, per version type.
    std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> loaded;
    if (loaded_versions.is_array())
        for (const auto& version : loaded_versions)
            for (const auto& line : follow_list(version, "lines"))
                if (line.is_object())
                    loaded[follow_version_type(version.value("version_type", Json()))][follow_field(line, "line_id")] = {
                        follow_field(line, "bom_item_code"), follow_field(line, "consumption")};
    for (const auto& version : versions) {
        if (!version.is_object()) continue;
        std::string type = follow_version_type(version.value("version_type", Json()));
        for (const auto& line : follow_list(version, "lines")) {
            if (!line.is_object()) continue;
            if (loaded_versions.is_array()) {
                auto& seen = loaded[type];
                auto it = seen.find(follow_field(line, "line_id"));
                // The comparison is on text: "1.50" saved over "1.5" counts as changed.
                if (it != seen.end() && it->second.first == follow_field(line, "bom_item_code") &&
                    it->second.second == follow_field(line, "consumption"))
                    continue;
            }
            changed.push_back({type, line});
        }
    }
    return changed;
}

// Returns whether a row was altered or added, so writing "2.4" over "2.4" gives false.
bool set_bom_consumption_row_value(std::vector<domain::bom::BomItemConsumptionRow>& rows, const Json& style_code,
                                   std::string_view version_type, const Json& consumption) {
    const std::string style = normalize_style_identifier(style_code);
    if (style.empty()) return false;
    // Stays 0, the first column, for a type outside the list below.
    std::size_t index = 0;
    const std::string type = follow_version_type(Json(std::string(version_type)));
    for (std::size_t i = 0; i < domain::bom::BOM_ITEM_CONSUMPTION_VERSION_TYPES.size(); ++i)
        if (type == domain::bom::BOM_ITEM_CONSUMPTION_VERSION_TYPES[i]) index = i;
    const std::string text = trim(json_text(consumption));
    bool changed = false, found = false;
    for (auto& row : rows) {
        if (normalize_style_identifier(Json(row.style_code)) != style) continue;
        found = true;
        // No early exit: further rows of the same style get the value too, and empty text clears
        // it.
        if (row.values[index] != text) {
            row.values[index] = text;
            changed = true;
        }
    }
    // A style without a row gets one just for a real value; empty text would add a blank row.
    if (!found && !text.empty()) {
        domain::bom::BomItemConsumptionRow row;
        row.style_code = style;
        row.values[index] = text;
        rows.push_back(std::move(row));
        changed = true;
    }
    return changed;
}

}  // namespace moravel::domain::costing
