/*
 * Turns edits made in an order's material rows into change entries for the production version's
 * lines. Lines and shown rows are first indexed by line id, then the edited rows are walked and
 * compared with what was shown. The edited row's value decides whether a field was touched, while
 * the line itself supplies the base values.
 */
#include "domain/production/materials_writeback.h"

#include "core/text.h"
#include "domain/production/materials_rules.h"

namespace moravel::domain::production {

namespace {

std::string wb_text(const Json& row, const char* key) {
    if (!row.is_object()) return {};
    auto it = row.find(key);
    return it == row.end() || it->is_null() ? std::string() : trim(json_text(*it));
}

}  // namespace

ProductionMaterialChanges build_production_material_changes(const std::vector<Record>& built_rows,
                                                            const std::vector<Record>& edited_rows,
                                                            const std::vector<Record>& versions) {
    ProductionMaterialChanges out;
    std::map<std::string, const Json*> lines;
    if (const Json* version = production_consumption_version(versions)) {
        auto it = version->find("lines");
        if (it != version->end() && it->is_array())
            for (const auto& line : *it) {
                std::string id = wb_text(line, "line_id");
                // Emplace keeps the first line when an id repeats. The map holds pointers into
                // `versions`, which must stay unchanged while it is in use.
                if (!id.empty()) lines.emplace(id, &line);
            }
    }
    std::map<std::string, const Record*> built;
    for (const auto& row : built_rows) {
        std::string id = wb_text(row, "line_id");
        if (!id.empty()) built.emplace(id, &row);
    }
    for (const auto& edited : edited_rows) {
        const std::string id = wb_text(edited, "line_id");
        auto shown = built.find(id);
        auto line_it = lines.find(id);
        if (id.empty() || shown == built.end() || line_it == lines.end()) continue;
        const Json& line = *line_it->second;
        Json fields = Json::object();
        // A value counts as edited only when its text differs from what the
        // row showed: "180.50" shown and kept is no change.
        if (wb_text(edited, "consumption") != wb_text(*shown->second, "consumption"))
            fields["consumption"] = wb_text(edited, "consumption");
        if (wb_text(edited, "fabric_weight") != wb_text(*shown->second, "fabric_weight")) {
            const std::string line_unit = to_upper_ascii(wb_text(line, "fabric_weight_uom"));
            // The line's own unit is the fallback, so a bare number typed over the weight keeps
            // that unit.
            auto [number, unit] = split_production_fabric_weight(Json(wb_text(edited, "fabric_weight")), line_unit);
            if (number != wb_text(line, "fabric_weight")) fields["fabric_weight"] = number;
            // With a line holding "1250.5" and "KG", an edit to "1,250.50 lbs" parses to "1250.5"
            // and "LBS": the number is equal, so only the unit is sent. A weight with no number
            // sends an empty unit.
            std::string new_unit = number.empty() ? std::string() : (unit.empty() ? std::string("KG") : unit);
            if (new_unit != line_unit || (number.empty() && !wb_text(line, "fabric_weight_uom").empty()))
                fields["fabric_weight_uom"] = new_unit;
        }
        if (fields.empty()) continue;
        // The base names the line by its item code; only the changed fields are checked.
        Json base{{"bom_item_code", wb_text(line, "bom_item_code")}};
        // Takes the base from the line, not the shown row, and for just the keys in `fields`.
        for (auto it = fields.begin(); it != fields.end(); ++it) base[it.key()] = wb_text(line, it.key().c_str());
        const std::string code = wb_text(edited, "item_code").empty() ? wb_text(line, "bom_item_code") : wb_text(edited, "item_code");
        out.item_codes[id] = code;
        out.changes.push_back(
            Json{{"version_type", "production"}, {"op", "change"}, {"line_id", id}, {"fields", fields}, {"base", base}});
    }
    return out;
}

}  // namespace moravel::domain::production
